#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// The kernel's answers on a socket-diagnostics netlink socket, read from the
// bytes of one received datagram. The bytes come from outside the program:
// every length is checked before it is used.

namespace lumacap::sockets {

// One socket the kernel reported, from the local end's point of view.
struct DiagSocket {
  std::uint8_t family = 0;  // AF_INET or AF_INET6
  std::uint8_t state = 0;   // the TCP state numbers; UDP uses 1 (connected) and 7 (not)
  std::array<std::uint8_t, 16> local_address{};
  std::uint16_t local_port = 0;  // host order
  std::array<std::uint8_t, 16> remote_address{};
  std::uint16_t remote_port = 0;
  std::uint32_t interface = 0;  // bound to this interface index; 0 for none
  std::uint32_t uid = 0;
  std::uint64_t inode = 0;  // 0 for sockets no file holds (time-wait, half-open)
  bool v6_only = false;     // reported for unconnected IPv6 sockets only
};

struct DiagMessage {
  enum class Kind : std::uint8_t { kSocket, kError, kDone };
  Kind kind = Kind::kDone;
  std::uint32_t sequence = 0;
  int error = 0;      // kError: the errno the kernel answered with; 0 acknowledges
  DiagSocket socket;  // kSocket only
};

// Appends the messages of one datagram to `out`. A datagram the kernel cut
// (`truncated`, MSG_TRUNC on receipt) gives nothing, as its last message is
// incomplete. A message whose length runs past the datagram, or is too short
// for a header, ends the reading: what follows cannot be found reliably. A
// socket message too short for its fixed part, of a family other than IPv4 or
// IPv6, or of an unknown type, is passed over. Returns whether the whole
// datagram was well formed.
bool ParseDiagAnswer(std::span<const std::uint8_t> datagram, bool truncated,
                     std::vector<DiagMessage>& out);

}  // namespace lumacap::sockets
