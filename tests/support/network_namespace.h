#pragma once

#include <string>

namespace lumacap::fixtures {

// Moves this process into a network namespace of its own (needs root) and
// brings its loopback interface up: sockets and live captures of the tests
// see only the tests' own traffic, and none of it can leave the machine.
// Returns why that failed; empty on success.
std::string EnterOwnNetworkNamespace();

// Why IPv6 cannot be used on the loopback interface (disabled in this
// namespace, or ::1 missing); empty when it can.
std::string Ipv6Unavailable();

}  // namespace lumacap::fixtures
