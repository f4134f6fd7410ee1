// Which of the sockets on a flow's local port takes its datagrams, on lists
// of the kind a dump of the port gives.
#include "sockets/receiving_socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <vector>

#include "loopback_sockets.h"

namespace lumacap::sockets {
namespace {

using Address = std::array<std::uint8_t, 16>;

// Addresses are 16-byte arrays; an IPv4 address fills the first four bytes and the rest stay zero.
Address V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return {a, b, c, d}; }
Address Mapped(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // The IPv4-mapped IPv6 form: ten zero bytes, two 0xFF bytes, then the IPv4 address.
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}
Address V6(std::uint8_t last) {
  // Addresses under 2001:db8:: with `last` as the final byte, e.g. V6(1) is 2001:db8::1.
  return {0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
}

// Sockets on port 80; the inode names each.
DiagSocket Unconnected(std::uint64_t inode, std::uint8_t family, const Address& local,
                       std::uint8_t state = TCP_LISTEN, bool v6_only = false) {
  // Port 80 matches every key below; inode 0 is how a socket no file holds shows up.
  DiagSocket s;
  s.family = family;
  s.state = state;
  s.local_address = local;
  s.local_port = 80;
  s.inode = inode;
  s.v6_only = v6_only;
  return s;
}

DiagSocket Connected(std::uint64_t inode, std::uint8_t family, const Address& local,
                     const Address& remote, std::uint16_t remote_port) {
  // Built as an unconnected socket, then given a remote end, with TCP_ESTABLISHED as its state.
  DiagSocket s = Unconnected(inode, family, local, TCP_ESTABLISHED);
  s.remote_address = remote;
  s.remote_port = remote_port;
  return s;
}

TEST(ReceivingSocket, ChoosesAsTheKernelDelivers) {
  // 192.0.2.1:80 <- 198.51.100.7:5000, and 2001:db8::1:80 <- 2001:db8::7:5000.
  const FlowKey tcp4 = test::Key(kTcp, "192.0.2.1", 80, "198.51.100.7", 5000);
  // The same endpoints over UDP, where an unconnected socket in state TCP_CLOSE still receives,
  // while a TCP one does not.
  const FlowKey udp4 = test::Key(kUdp, "192.0.2.1", 80, "198.51.100.7", 5000);
  // An IPv6 flow: IPv4 sockets never take it, while an IPv6-only wildcard does.
  const FlowKey tcp6 = test::Key(kTcp, "2001:db8::1", 80, "2001:db8::7", 5000);
  // All-zero bytes are the wildcard address for both families.
  const Address any{};
  const Address local4 = V4(192, 0, 2, 1), remote4 = V4(198, 51, 100, 7);
  struct Case {
    const char* what;
    FlowKey key;
    std::vector<DiagSocket> sockets;
    std::uint64_t chosen;  // 0: none
  };
  // List order does not decide: the more specific socket wins wherever it stands, as in the
  // specific-address and IPv4-before-IPv6 cases, where the winner comes second.
  const Case cases[] = {
      {"nothing on the port", tcp4, {}, 0},
      {"wildcard listener", tcp4, {Unconnected(1, AF_INET, any)}, 1},
      {"listener on another address", tcp4, {Unconnected(1, AF_INET, V4(192, 0, 2, 2))}, 0},
      {"specific address before wildcard",
       tcp4,
       {Unconnected(1, AF_INET, any), Unconnected(2, AF_INET, local4)},
       2},
      {"connection before listener",
       tcp4,
       {Unconnected(1, AF_INET, local4), Connected(2, AF_INET, local4, remote4, 5000)},
       2},
      {"connection to another peer", tcp4, {Connected(1, AF_INET, local4, remote4, 5001)}, 0},
      {"TCP socket bound, not listening", tcp4, {Unconnected(1, AF_INET, any, TCP_CLOSE)}, 0},
      {"UDP socket unconnected", udp4, {Unconnected(1, AF_INET, any, TCP_CLOSE)}, 1},
      {"no file holds it", tcp4, {Unconnected(0, AF_INET, local4)}, 0},
      {"IPv6 wildcard takes IPv4", tcp4, {Unconnected(1, AF_INET6, any)}, 1},
      {"IPv6-only wildcard does not", tcp4, {Unconnected(1, AF_INET6, any, TCP_LISTEN, true)}, 0},
      {"IPv4 wildcard before IPv6 wildcard",
       tcp4,
       {Unconnected(1, AF_INET6, any), Unconnected(2, AF_INET, any)},
       2},
      {"IPv4-mapped address", tcp4, {Unconnected(1, AF_INET6, Mapped(192, 0, 2, 1))}, 1},
      {"IPv4-mapped connection",
       tcp4,
       {Unconnected(1, AF_INET, local4),
        Connected(2, AF_INET6, Mapped(192, 0, 2, 1), Mapped(198, 51, 100, 7), 5000)},
       2},
      {"IPv6 flow, IPv4 sockets", tcp6, {Unconnected(1, AF_INET, any)}, 0},
      {"IPv6 flow, its address",
       tcp6,
       {Unconnected(1, AF_INET6, V6(2)), Unconnected(2, AF_INET6, V6(1))},
       2},
      {"IPv6 flow, IPv6-only wildcard", tcp6, {Unconnected(1, AF_INET6, any, TCP_LISTEN, true)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ChooseReceivingSocket returns a pointer into the given list or null, so the choice is
    // compared by inode, with 0 for null.
    const DiagSocket* chosen = ChooseReceivingSocket(c.key, c.sockets);
    EXPECT_EQ(chosen != nullptr ? chosen->inode : 0, c.chosen);
  }
  // Another port's sockets never count.
  DiagSocket other = Unconnected(1, AF_INET, any);
  // The same wildcard listener that wins the second case, moved to port 81; the chooser has to
  // check the port itself rather than trust the list.
  other.local_port = 81;
  EXPECT_EQ(ChooseReceivingSocket(tcp4, std::vector<DiagSocket>{other}), nullptr);
}

}  // namespace
}  // namespace lumacap::sockets
