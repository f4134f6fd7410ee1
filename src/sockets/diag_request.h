#pragma once

#include <cstdint>
#include <vector>

#include "sockets/flow_key.h"

// Requests to the kernel's socket diagnostics, appended to a buffer so that
// several can leave in one send.

namespace lumacap::sockets {

// The socket the kernel would hand the flow's datagrams to: the connected
// socket of both ends, else (as the kernel looks up a datagram that arrives)
// a TCP listener or an unconnected UDP socket on the local address and port.
void AppendExactRequest(std::vector<std::uint8_t>& out, const FlowKey& key, std::uint32_t sequence);

// Every socket of `family` (AF_INET, AF_INET6) and `protocol` whose local
// port is `port`, except those no file holds (time-wait, half-open).
void AppendPortDumpRequest(std::vector<std::uint8_t>& out, std::uint8_t family,
                           std::uint8_t protocol, std::uint16_t port, std::uint32_t sequence);

}  // namespace lumacap::sockets
