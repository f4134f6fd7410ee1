#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/host_interfaces.h"
#include "capture_helper/setup_failure.h"

namespace lumacap {

// The interface a capture opens when none was named: the one holding the
// last IPv4 address of an interface that is up, loopback ones only when there
// is no other. Nothing when no such address exists.
std::optional<std::string> ChooseDefaultInterface(const std::vector<HostAddress>& addresses);

namespace helper {

// ChooseDefaultInterface over the host's addresses. Nothing on failure, with
// `failure` set ("getifaddrs()" step).
std::optional<std::string> DefaultInterface(SetupFailure& failure);

}  // namespace helper
}  // namespace lumacap
