#include "cli/interface_list.h"

#include <optional>

#include "capture/host_interfaces.h"

namespace lumacap {

std::string InterfaceListing(const std::vector<HostAddress>& addresses) {
  // The same rule the capture helper applies when it is given no interface.
  const std::optional<std::string> chosen = ChooseDefaultInterface(addresses);
  std::string text;
  int number = 0;
  for (const CaptureInterface& each : CaptureInterfacesOf(addresses)) {
    text += std::to_string(++number) + "." + each.name + " [";
    for (std::size_t i = 0; i < each.addresses.size(); ++i) {
      if (i > 0) text += ", ";
      text += each.addresses[i];
    }
    text += ']';
    if (chosen == each.name) text += " (default)";
    text += '\n';
  }
  return text;
}

}  // namespace lumacap
