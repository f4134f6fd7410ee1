/*
 * Reads the host's IPv4 addresses with getifaddrs into flat per-address entries, then derives from
 * that one list both the interfaces a capture can open and the default one. ListCaptureInterfaces
 * chains the listing with CaptureInterfacesOf and drops the error, so a failed listing gives an
 * empty list.
 */
#include "capture/host_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace lumacap {

std::vector<HostAddress> ListHostAddresses(int& error) {
  std::vector<HostAddress> found;
  ifaddrs* raw = nullptr;
  // Cleared first so that a failure which leaves errno unset still reports an error, as EIO.
  errno = 0;
  if (::getifaddrs(&raw) != 0) {
    error = errno != 0 ? errno : EIO;
    return found;
  }
  error = 0;
  // Frees the list on every return, also when a push_back throws.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    if (a->ifa_name == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    // An address label ("eth0:1") belongs to the interface before the colon;
    // that is the name a capture opens (Linux interface names hold none).
    std::string name = a->ifa_name;
    // std::min turns npos into the full length: "eth0:1" becomes "eth0", while "eth0" is left
    // unchanged.
    name.erase(std::min(name.find(':'), name.size()));
    found.push_back(
        {std::move(name), (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0, text});
  }
  return found;
}

std::vector<CaptureInterface> CaptureInterfacesOf(const std::vector<HostAddress>& addresses) {
  std::vector<CaptureInterface> found;
  for (const HostAddress& a : addresses) {
    if (!a.up) continue;
    auto same = std::find_if(found.begin(), found.end(),
                             [&a](const CaptureInterface& i) { return i.name == a.interface; });
    if (same == found.end()) {
      found.push_back({a.interface, {}, a.loopback});
      // A linear search keeps interfaces in the order of their first address.
      same = found.end() - 1;
    }
    same->addresses.push_back(a.address);
  }
  return found;
}

std::vector<CaptureInterface> ListCaptureInterfaces() {
  try {
    int error = 0;
    return CaptureInterfacesOf(ListHostAddresses(error));
  } catch (const std::bad_alloc&) {
    // Out of memory: a menu with no interfaces still offers Automatic.
    return {};
  }
}

std::optional<std::string> ChooseDefaultInterface(const std::vector<HostAddress>& addresses) {
  std::optional<std::string> other;
  std::optional<std::string> loopback;
  for (const HostAddress& a : addresses) {
    if (!a.up) continue;
    (a.loopback ? loopback : other) = a.interface;
  }
  return other ? other : loopback;
}

}  // namespace lumacap
