#pragma once

#include <cstdint>

#include "core/packet_record.h"

namespace lumacap {

// The dotted text of a 4-byte IPv4 address (as inet_ntop(AF_INET) writes it).
void AppendIPv4Text(AddressText& out, const std::uint8_t* address);

// The text of a 16-byte IPv6 address as inet_ntop(AF_INET6) writes it
// (RFC 5952: lower-case hexadecimal without leading zeros, the first longest
// run of two or more zero groups as "::", and the IPv4-mapped and
// IPv4-compatible forms with a dotted tail), without inet_ntop's cost:
// formatting each group through printf made the two addresses dearer than
// the whole rest of a datagram's row.
//
// Both replace what `out` held, and both keep the texts of the addresses seen
// last on this thread: the same address's text again is a copy.
void AppendIPv6Text(AddressText& out, const std::uint8_t* address);

}  // namespace lumacap
