#pragma once

#include <cstddef>
#include <cstdint>

namespace lumacap {

// The network layer a frame's link header says it carries.
enum class IpVersion : std::uint8_t { V4, V6 };

// The endpoints of a datagram about to be stored, for whoever names the
// program that sent or received it and for the traffic statistics. Points
// into the datagram; valid for the call only.
struct FlowView {
  IpVersion version = IpVersion::V4;
  std::uint8_t protocol = 0;                  // the upper layer's protocol number
  const std::uint8_t* source = nullptr;       // 4 or 16 bytes
  const std::uint8_t* destination = nullptr;  // 4 or 16 bytes
  bool has_ports = false;                     // TCP or UDP, with both ports received
  std::uint16_t source_port = 0;
  std::uint16_t destination_port = 0;
  std::uint8_t tcp_flags = 0;   // TCP with its flags received; 0 otherwise
  std::int16_t icmp_type = -1;  // ICMP or ICMPv6 with its type received; -1 otherwise
  // The datagram's length as its row shows it.
  std::uint32_t length = 0;
  // The upper layer's header and what was received of it from there (0 for
  // a later fragment, which carries none).
  const std::uint8_t* upper = nullptr;
  std::size_t upper_captured = 0;
};

}  // namespace lumacap
