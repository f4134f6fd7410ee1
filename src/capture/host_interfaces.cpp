#include "capture/host_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

namespace lumacap {

std::vector<CaptureInterface> ListCaptureInterfaces() {
  std::vector<CaptureInterface> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  try {
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      if ((a->ifa_flags & IFF_UP) == 0 || a->ifa_name == nullptr) continue;
      // An address label ("eth0:1") belongs to the interface before the
      // colon; that is the name a capture opens.
      std::string name = a->ifa_name;
      name = name.substr(0, name.find(':'));
      char text[INET_ADDRSTRLEN] = {};
      const auto* address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;

      auto same = std::find_if(found.begin(), found.end(),
                               [&name](const CaptureInterface& i) { return i.name == name; });
      if (same == found.end()) {
        found.push_back({name, {}, (a->ifa_flags & IFF_LOOPBACK) != 0});
        same = found.end() - 1;
      }
      same->addresses.emplace_back(text);
    }
  } catch (...) {
    // Out of memory: what was gathered so far is still true.
  }
  ::freeifaddrs(list);
  return found;
}

}  // namespace lumacap
