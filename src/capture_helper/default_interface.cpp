#include "capture_helper/default_interface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>

namespace lumacap {

std::optional<std::string> ChooseDefaultInterface(const std::vector<HostAddress>& addresses) {
  std::optional<std::string> other;
  std::optional<std::string> loopback;
  for (const HostAddress& a : addresses) {
    if (!a.up) continue;
    (a.loopback ? loopback : other) = a.interface;
  }
  return other ? other : loopback;
}

namespace helper {

std::optional<std::string> DefaultInterface(SetupFailure& failure) {
  ifaddrs* list = nullptr;
  errno = 0;
  if (getifaddrs(&list) != 0) {
    const int code = errno;
    failure = Failure("getifaddrs()", code, ErrnoText(code));
    return std::nullopt;
  }
  std::vector<HostAddress> addresses;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    std::string owner = a->ifa_name;
    // An address label ("eth0:1") names the interface before the colon;
    // Linux interface names cannot contain one.
    owner = owner.substr(0, owner.find(':'));
    addresses.push_back({owner, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
  }
  freeifaddrs(list);
  std::optional<std::string> chosen = ChooseDefaultInterface(addresses);
  if (!chosen) {
    failure = Failure("getifaddrs()", EADDRNOTAVAIL, "no interface that is up has an IPv4 address");
  }
  return chosen;
}

}  // namespace helper
}  // namespace lumacap
