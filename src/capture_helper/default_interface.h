#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture/host_interfaces.h"
#include "capture_helper/setup_failure.h"

namespace lumacap {

namespace helper {

// ChooseDefaultInterface over the host's addresses. Nothing on failure, with
// `failure` set ("getifaddrs()" step).
std::optional<std::string> DefaultInterface(SetupFailure& failure);

}  // namespace helper
}  // namespace lumacap
