/*
 * Scores each socket of a port dump against a flow and keeps the best one: Score adds points for a
 * connected remote end, for the exact local address and for the flow's own family, and
 * ChooseReceivingSocket returns the first socket with the highest score.
 */
#include "sockets/receiving_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace lumacap::sockets {

namespace {

using Address = std::array<std::uint8_t, 16>;

// An IPv4 address as an IPv6 socket holds it: ::ffff:a.b.c.d.
Address Mapped(const Address& v4) {
  Address mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  std::copy_n(v4.begin(), 4, mapped.begin() + 12);
  return mapped;
}

bool IsZero(const Address& address) {
  return std::all_of(address.begin(), address.end(), [](std::uint8_t b) { return b == 0; });
}

// How well the socket fits the flow; 0 when it does not take its datagrams.
int Score(const FlowKey& key, const DiagSocket& s) {
  if (s.inode == 0 || s.local_port != key.local_port) return 0;
  const bool same_family = (key.version == 4) == (s.family == AF_INET);
  // IPv4 sockets never take IPv6 flows, but IPv6 sockets may take IPv4 flows through mapped
  // addresses.
  if (key.version == 6 && s.family != AF_INET6) return 0;
  // The flow's addresses in the socket's form.
  const Address local = same_family ? key.local_address : Mapped(key.local_address);
  const Address remote = same_family ? key.remote_address : Mapped(key.remote_address);

  // Worked totals: a same-family socket connected to the remote end on the exact local address
  // scores 1+4+2+1 = 8, a same-family wildcard listener 2, and an IPv6 wildcard socket taking an
  // IPv4 flow 1.
  int score = 1;
  if (s.remote_port != 0) {
    if (s.remote_port != key.remote_port || s.remote_address != remote) return 0;
    score += 4;
  } else if (key.protocol == kTcp && s.state != TCP_LISTEN) {
    return 0;
  }
  if (s.local_address == local) {
    score += 2;
  } else if (!IsZero(s.local_address) || (!same_family && s.v6_only)) {
    return 0;
  }
  return same_family ? score + 1 : score;
}

}  // namespace

const DiagSocket* ChooseReceivingSocket(const FlowKey& key, std::span<const DiagSocket> sockets) {
  const DiagSocket* best = nullptr;
  int best_score = 0;
  for (const DiagSocket& s : sockets) {
    const int score = Score(key, s);
    // The strict > keeps the first of equal scores, and because best_score starts at 0 a socket
    // scoring 0 is never picked.
    if (score > best_score) {
      best = &s;
      best_score = score;
    }
  }
  return best;
}

}  // namespace lumacap::sockets
