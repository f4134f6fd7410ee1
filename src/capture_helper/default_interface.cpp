/*
 * Picks the capture interface when none was named, and turns a failed address listing or an empty
 * choice into a SetupFailure.
 */
#include "capture_helper/default_interface.h"

#include <cerrno>

namespace lumacap {

namespace helper {

std::optional<std::string> DefaultInterface(SetupFailure& failure) {
  int error = 0;
  const std::vector<HostAddress> addresses = ListHostAddresses(error);
  if (error != 0) {
    failure = Failure("getifaddrs()", error, ErrnoText(error));
    return std::nullopt;
  }
  std::optional<std::string> chosen = ChooseDefaultInterface(addresses);
  if (!chosen) {
    // No usable address is reported as EADDRNOTAVAIL, under the same step as a listing failure.
    failure = Failure("getifaddrs()", EADDRNOTAVAIL, "no interface that is up has an IPv4 address");
  }
  return chosen;
}

}  // namespace helper
}  // namespace lumacap
