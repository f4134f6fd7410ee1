/*
 * Builds the numbered listing of interfaces that can capture and turns an -i argument into an
 * interface name. ChooseInterface counts into the same CaptureInterfacesOf list that
 * InterfaceListing prints, so a number given to -i means the line printed under it.
 */
#include "cli/interface_list.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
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
    // An empty optional never equals a name, so when no default is chosen no line is marked.
    if (chosen == each.name) text += " (default)";
    text += '\n';
  }
  return text;
}

InterfaceChoice ChooseInterface(const std::string& argument,
                                const std::function<bool(const std::string&)>& exists,
                                const std::function<std::vector<HostAddress>()>& addresses) {
  const bool number = !argument.empty() && std::all_of(argument.begin(), argument.end(),
                                                       [](char c) { return c >= '0' && c <= '9'; });
  // A name wins: an interface may well be called "2".
  if (!number || exists(argument)) return {true, argument, {}};
  std::uint64_t wanted = 0;
  const auto [end, problem] =
      std::from_chars(argument.data(), argument.data() + argument.size(), wanted);
  const std::vector<CaptureInterface> listed = CaptureInterfacesOf(addresses());
  // A number too large for 64 bits makes from_chars fail, and "0" fails the lower bound, so both
  // end in the error below.
  if (problem == std::errc() && end == argument.data() + argument.size() && wanted >= 1 &&
      wanted <= listed.size()) {
    return {true, listed[wanted - 1].name, {}};
  }
  return {false, {}, "there is no interface number " + argument};
}

}  // namespace lumacap
