#pragma once

#include <span>

#include "sockets/diag_answer.h"
#include "sockets/flow_key.h"

namespace lumacap::sockets {

// Of the sockets on a flow's local port, the one that takes its datagrams:
// a socket connected to the flow's remote end before one on the local
// address, before one on the wildcard address (an IPv6 one too for IPv4
// flows, unless it takes IPv6 alone); of equals, an IPv4 socket for an IPv4
// flow, then the first. TCP sockets that are not connected count only when
// they listen. Sockets no file holds do not count; neither does the interface
// a socket is bound to (the flow does not say which one it came through).
// Null when none takes them.
const DiagSocket* ChooseReceivingSocket(const FlowKey& key, std::span<const DiagSocket> sockets);

}  // namespace lumacap::sockets
