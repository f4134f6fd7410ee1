#pragma once

#include <string>
#include <vector>

#include "capture/host_interfaces.h"

namespace lumacap {

// The interfaces of these addresses that can capture, one a line, numbered
// from 1, each with its IPv4 addresses, the one a capture without -i opens
// marked: "1.eth0 [192.168.1.5, 10.0.0.7] (default)". Empty when none can.
std::string InterfaceListing(const std::vector<HostAddress>& addresses);

}  // namespace lumacap
