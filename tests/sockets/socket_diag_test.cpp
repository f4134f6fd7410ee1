// Look-ups against the kernel, on sockets of the test's own network
// namespace: each must name the socket a datagram of the flow goes to, as
// fstat() names it.
#include "sockets/socket_diag.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "forked_child.h"
#include "loopback_sockets.h"
#include "support/network_namespace.h"

namespace lumacap::sockets {
namespace {

using test::Fd;
using test::Key;

// A port no socket of the namespace uses, for peers that are not there.
constexpr std::uint16_t kNoPort = 9;

// Maps a miss to inode 0, so one comparison with test::InodeOf fails whether Find found nothing or
// found some other socket.
std::uint64_t InodeFound(SocketDiag& diag, const FlowKey& key) {
  const std::optional<FoundSocket> found = diag.Find(key);
  return found ? found->inode : 0;
}

// The same cases over 127.0.0.1 and ::1.
class SocketDiagOnLoopback : public ::testing::TestWithParam<const char*> {
 protected:
  // The SocketDiag must have opened without error before any case runs; for the ::1 parameter the
  // case is skipped rather than failed when the fixture reports IPv6 unusable.
  void SetUp() override {
    ASSERT_EQ(diag_.error(), 0);
    if (v6()) {
      if (const std::string why = fixtures::Ipv6Unavailable(); !why.empty()) GTEST_SKIP() << why;
    }
  }
  bool v6() const { return std::string(GetParam()).find(':') != std::string::npos; }
  const char* lo() const { return GetParam(); }
  const char* any() const { return v6() ? "::" : "0.0.0.0"; }

  // Built with the fixture before SetUp runs, which is why SetUp can check its error().
  SocketDiag diag_;
};

// Each key names the socket's own address and port first and the peer's second: the listener is
// looked up from the server port with a peer port no socket uses, and each connected end from its
// own port towards the other's.
TEST_P(SocketDiagOnLoopback, TcpListenerConnectingAndAcceptedEnds) {
  const Fd listener = test::Listening(lo());
  const std::uint16_t server = test::PortOf(listener);
  const Fd client = test::Bound(SOCK_STREAM, lo());
  test::Connect(client, lo(), server);
  const Fd accepted = test::Accept(listener);
  const std::uint16_t client_port = test::PortOf(client);
  // socket is a reference, so the Fds declared above must outlive the cases array, which they do
  // as locals of the same test.
  struct Case {
    const char* what;
    FlowKey key;
    const Fd& socket;
  };
  const Case cases[] = {
      {"a new peer's datagram goes to the listener", Key(kTcp, lo(), server, lo(), kNoPort),
       listener},
      {"the connecting end", Key(kTcp, lo(), client_port, lo(), server), client},
      {"the accepted end", Key(kTcp, lo(), server, lo(), client_port), accepted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<FoundSocket> found = diag_.Find(c.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->inode, test::InodeOf(c.socket));
    // These sockets are made without changing the file-system uid, so the owner expected is 0.
    EXPECT_EQ(found->uid, 0u);
  }
}

// Three UDP sockets on one address that the look-up must tell apart: with peer port kNoPort, only
// the bound or wildcard socket can be the one whose port the key carries.
TEST_P(SocketDiagOnLoopback, UdpConnectedBoundAndWildcard) {
  const Fd peer = test::Bound(SOCK_DGRAM, lo());
  const Fd connected = test::Bound(SOCK_DGRAM, lo());
  test::Connect(connected, lo(), test::PortOf(peer));
  const Fd bound = test::Bound(SOCK_DGRAM, lo());
  const Fd wildcard = test::Bound(SOCK_DGRAM, any());
  struct Case {
    const char* what;
    FlowKey key;
    const Fd& socket;
  };
  const Case cases[] = {
      {"connected", Key(kUdp, lo(), test::PortOf(connected), lo(), test::PortOf(peer)), connected},
      {"bound to the address", Key(kUdp, lo(), test::PortOf(bound), lo(), kNoPort), bound},
      {"bound to the wildcard", Key(kUdp, lo(), test::PortOf(wildcard), lo(), kNoPort), wildcard},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InodeFound(diag_, c.key), test::InodeOf(c.socket));
  }
}

TEST_P(SocketDiagOnLoopback, SocketsTheKernelsLookUpMisses) {
  // Bound to an interface: the kernel's look-up names none.
  const Fd udp = test::BoundToDevice(SOCK_DGRAM, "lo", any());
  const Fd tcp = test::BoundToDevice(SOCK_STREAM, "lo", any());
  // Without listen the TCP socket would only be bound, not a destination for a new peer's segment.
  ASSERT_EQ(::listen(tcp.get(), 4), 0);
  EXPECT_EQ(InodeFound(diag_, Key(kUdp, lo(), test::PortOf(udp), lo(), kNoPort)),
            test::InodeOf(udp));
  EXPECT_EQ(InodeFound(diag_, Key(kTcp, lo(), test::PortOf(tcp), lo(), kNoPort)),
            test::InodeOf(tcp));

  // A connection still being set up (the listener waits for data before it
  // completes it) belongs to the listener.
  const Fd listener = test::Bound(SOCK_STREAM, lo());
  // With TCP_DEFER_ACCEPT the listener holds the handshaken connection until data arrives; the
  // client sends none, so the connection is still pending while Find runs and the key from the
  // listener's port to the client's port must name the listener.
  const int wait_seconds = 5;
  ASSERT_EQ(::setsockopt(listener.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &wait_seconds,
                         sizeof wait_seconds),
            0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  const Fd client = test::Bound(SOCK_STREAM, lo());
  test::Connect(client, lo(), test::PortOf(listener));
  EXPECT_EQ(InodeFound(diag_, Key(kTcp, lo(), test::PortOf(listener), lo(), test::PortOf(client))),
            test::InodeOf(listener));
}

// Each round makes one connection, closes both ends, then expects no socket for the first closer's
// side of the flow.
TEST_P(SocketDiagOnLoopback, ClosedConnectionsAndUnusedPortsHaveNoOwner) {
  const Fd listener = test::Listening(lo());
  const std::uint16_t server = test::PortOf(listener);
  // Whichever end closes first waits out its time, with no file holding
  // it; on the server's side the listener lives on but does not own it.
  for (const bool server_first : {false, true}) {
    SCOPED_TRACE(server_first ? "server closed first" : "client closed first");
    // Declared outside the block because the client Fd closes at the block's end but its port is
    // still needed for the key.
    std::uint16_t client_port = 0;
    {
      const Fd client = test::Bound(SOCK_STREAM, lo());
      client_port = test::PortOf(client);
      test::Connect(client, lo(), server);
      const Fd accepted = test::Accept(listener);
      const Fd& first = server_first ? accepted : client;
      const Fd& second = server_first ? client : accepted;
      ::shutdown(first.get(), SHUT_WR);
      char byte;
      EXPECT_EQ(::recv(second.get(), &byte, 1, 0), 0);
      ::shutdown(second.get(), SHUT_WR);
      EXPECT_EQ(::recv(first.get(), &byte, 1, 0), 0);
    }
    // The key is written from the first closer's side: server port to client port when the server
    // closed first, otherwise the reverse.
    const FlowKey closed = server_first ? Key(kTcp, lo(), server, lo(), client_port)
                                        : Key(kTcp, lo(), client_port, lo(), server);
    EXPECT_EQ(diag_.Find(closed), std::nullopt);
  }
  // Nothing uses kNoPort as its own port, so neither protocol finds an owner even though the peer
  // port is a live listener's.
  EXPECT_EQ(diag_.Find(Key(kUdp, lo(), kNoPort, lo(), server)), std::nullopt);
  EXPECT_EQ(diag_.Find(Key(kTcp, lo(), kNoPort, lo(), server)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Ip, SocketDiagOnLoopback, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) {
                           return std::string(info.param)[0] == '1' ? "V4" : "V6";
                         });

class SocketDiagDualStack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = fixtures::Ipv6Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  SocketDiag diag_;
};

TEST_F(SocketDiagDualStack, IPv4FlowsOfIPv6Sockets) {
  const Fd listener = test::Listening("::");
  const std::uint16_t server = test::PortOf(listener);
  const Fd client = test::Bound(SOCK_STREAM, "127.0.0.1");
  test::Connect(client, "127.0.0.1", server);
  const Fd accepted = test::Accept(listener);  // an IPv6 socket of an IPv4 connection
  const Fd udp = test::Bound(SOCK_DGRAM, "::");
  const Fd v6_only = test::Bound(SOCK_DGRAM, "::", 0, true);

  EXPECT_EQ(InodeFound(diag_, Key(kTcp, "127.0.0.1", server, "127.0.0.1", kNoPort)),
            test::InodeOf(listener));
  EXPECT_EQ(InodeFound(diag_, Key(kTcp, "127.0.0.1", server, "127.0.0.1", test::PortOf(client))),
            test::InodeOf(accepted));
  EXPECT_EQ(InodeFound(diag_, Key(kUdp, "127.0.0.1", test::PortOf(udp), "127.0.0.1", kNoPort)),
            test::InodeOf(udp));
  EXPECT_EQ(diag_.Find(Key(kUdp, "127.0.0.1", test::PortOf(v6_only), "127.0.0.1", kNoPort)),
            std::nullopt);
  EXPECT_EQ(InodeFound(diag_, Key(kUdp, "::1", test::PortOf(v6_only), "::1", kNoPort)),
            test::InodeOf(v6_only));
}

// diag is made while the file-system uid is 0; only the socket is created under 65534, and 0 is
// restored before Find, so the owner reported is the one in force when the socket was made.
TEST(SocketDiag, OwnerIsTheUserWhoMadeTheSocket) {
  SocketDiag diag;
  ::setfsuid(65534);
  const Fd udp = test::Bound(SOCK_DGRAM, "127.0.0.1");
  ::setfsuid(0);
  const std::optional<FoundSocket> found =
      diag.Find(Key(kUdp, "127.0.0.1", test::PortOf(udp), "127.0.0.1", kNoPort));
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (FoundSocket{test::InodeOf(udp), 65534}));
}

// With i from 0 to 79, every i with i % 3 == 2 (26 of them) is a miss keyed on port kNoPort
// towards port i; of the others, even i gives a bound UDP socket and odd i a TCP listener, e.g. 0
// UDP, 1 TCP, 2 miss, 3 TCP, 4 UDP.
TEST(SocketDiag, BurstOfKeysAnswersEachInOrder) {
  // More keys than one batch of requests holds, sockets and misses mixed.
  std::vector<Fd> sockets;
  std::vector<FlowKey> keys;
  std::vector<std::uint64_t> inodes;
  for (int i = 0; i < 80; ++i) {
    if (i % 3 == 2) {
      keys.push_back(Key(kUdp, "127.0.0.1", kNoPort, "127.0.0.1", static_cast<std::uint16_t>(i)));
      inodes.push_back(0);
      continue;
    }
    const int type = i % 2 == 0 ? SOCK_DGRAM : SOCK_STREAM;
    sockets.push_back(type == SOCK_DGRAM ? test::Bound(type, "127.0.0.1")
                                         : test::Listening("127.0.0.1"));
    keys.push_back(Key(type == SOCK_DGRAM ? kUdp : kTcp, "127.0.0.1", test::PortOf(sockets.back()),
                       "127.0.0.1", kNoPort));
    inodes.push_back(test::InodeOf(sockets.back()));
  }
  SocketDiag diag;
  // One result per key, in the keys' order, so index i is checked against the inode recorded for
  // key i (0 for a miss).
  const std::vector<std::optional<FoundSocket>> found = diag.FindAll(keys);
  ASSERT_EQ(found.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i] ? found[i]->inode : 0, inodes[i]);
  }
  // An empty list of keys yields an empty result rather than an error.
  EXPECT_TRUE(diag.FindAll({}).empty());
}

// Only the unchanged key in the middle may find the socket; changing protocol or version alone
// must be enough to miss, and each result stays at its key's position.
TEST(SocketDiag, KeysOfOtherProtocolsOrVersionsFindNothing) {
  const Fd udp = test::Bound(SOCK_DGRAM, "127.0.0.1");
  const FlowKey key = Key(kUdp, "127.0.0.1", test::PortOf(udp), "127.0.0.1", kNoPort);
  FlowKey icmp = key, version5 = key;
  icmp.protocol = 1;
  version5.version = 5;
  SocketDiag diag;
  const std::vector<std::optional<FoundSocket>> found = diag.FindAll({{icmp, key, version5}});
  EXPECT_FALSE(found[0]);
  EXPECT_TRUE(found[1]);
  EXPECT_FALSE(found[2]);
}

// The child makes its socket inside a network namespace of its own and reports the port, or a
// message starting with "error"; the parent then expects its own namespace to show no socket for
// that port.
TEST(SocketDiag, SocketsOfAnotherNetworkNamespaceAreNotFound) {
  test::ForkedChild other([] {
    const std::string why = fixtures::EnterOwnNetworkNamespace();
    if (!why.empty()) return "error: " + why;
    // static keeps the socket open after the lambda returns, so it still exists while the parent
    // looks it up.
    static Fd udp;  // held until the child is let go
    udp = test::Bound(SOCK_DGRAM, "127.0.0.1");
    return std::to_string(test::PortOf(udp));
  });
  const std::string port = other.Report();
  ASSERT_FALSE(port.empty() || port.starts_with("error")) << port;
  SocketDiag diag;
  EXPECT_EQ(diag.Find(Key(kUdp, "127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)),
                          "127.0.0.1", kNoPort)),
            std::nullopt);
}

}  // namespace
}  // namespace lumacap::sockets
