#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/packet_pipeline.h"

namespace lumacap {

// Where the datagram lies inside a captured link-layer frame, and which IP
// version the link header declares for it. The pipeline checks the declared
// version against the datagram's own header.
struct LinkPayload {
  std::size_t offset = 0;    // first byte of the IP header
  std::size_t captured = 0;  // bytes of the datagram that were captured
  IpVersion version = IpVersion::V4;
};

// The longest link header we strip: Ethernet with a stack of a dozen VLAN
// tags, or a Linux cooked v2 header with some to spare. The live snapshot
// length adds this to the datagram bytes we keep, so a tagged frame still
// delivers its full share of the datagram.
inline constexpr std::size_t kMaxLinkHeader = 64;

// Whether frames of this link type (a DLT_ value) can carry a datagram we
// can find: Ethernet, Linux cooked v1 and v2, raw IP (either version or one
// of them only) and loopback/null.
bool LinkTypeSupported(int link_type);

// Finds the IPv4 or IPv6 datagram in one frame. Nothing: the frame is too
// short for its link header, or carries something else (ARP, ...). Never
// reads past `captured`.
std::optional<LinkPayload> FindDatagram(int link_type, const std::uint8_t* frame,
                                        std::size_t captured) noexcept;

}  // namespace lumacap
