// The namer as the capture thread uses it: probes for datagrams of real
// sockets in the test's own namespace, and the answers its look-up thread
// writes into the program table.
#include "sockets/program_namer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "forked_child.h"
#include "loopback_sockets.h"

namespace lumacap::sockets {
namespace {

using namespace std::chrono_literals;
using test::Fd;

// A datagram's endpoints as the pipeline hands them to the probe.
struct Datagram {
  std::uint8_t source[16] = {}, destination[16] = {};
  FlowView view;
  Datagram(std::uint8_t protocol, const char* from, std::uint16_t from_port, const char* to,
           std::uint16_t to_port, std::uint8_t tcp_flags = 0, std::int16_t icmp_type = -1) {
    const bool v6 = std::string(from).find(':') != std::string::npos;
    inet_pton(v6 ? AF_INET6 : AF_INET, from, source);
    inet_pton(v6 ? AF_INET6 : AF_INET, to, destination);
    view.version = v6 ? IpVersion::V6 : IpVersion::V4;
    view.protocol = protocol;
    view.source = source;
    view.destination = destination;
    view.has_ports = protocol == kTcp || protocol == kUdp;
    view.source_port = from_port;
    view.destination_port = to_port;
    view.tcp_flags = tcp_flags;
    view.icmp_type = icmp_type;
  }
};

// The entry's text once the look-up thread has written it; empty when it
// has not within a few seconds.
std::string TextOf(const ProgramTable& table, std::uint32_t number) {
  for (int i = 0; i < 500; ++i) {
    if (const auto info = table.Get(number)) return info->text;
    std::this_thread::sleep_for(10ms);
  }
  return {};
}

// Waits until the look-up thread has taken `count` flows in all.
void WaitLookedUp(const ProgramNamer& namer, std::uint64_t count) {
  for (int i = 0; i < 500 && namer.LookedUp() < count; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(namer.LookedUp(), count);
}

std::string Self() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name + " (" + std::to_string(::getpid()) + ")";
}

TEST(ProgramNamer, NamesTheSenderOrElseTheReceiver) {
  const Fd mine = test::Bound(SOCK_DGRAM, "127.0.0.1");
  const Fd mine6 = test::Bound(SOCK_DGRAM, "::1", 0, true);
  test::ForkedChild peer([] {
    prctl(PR_SET_NAME, "lumacap-peer");
    static Fd socket = test::Bound(SOCK_DGRAM, "0.0.0.0");
    return std::to_string(test::PortOf(socket));
  });
  const auto peer_port = static_cast<std::uint16_t>(std::stoi(peer.Report()));
  const std::string peer_text = "lumacap-peer (" + std::to_string(peer.pid()) + ")";

  ProgramTable table;
  ProgramNamer namer(table);
  const std::uint16_t port = test::PortOf(mine);
  // On loopback both ends are this host's: the sender's row.
  const std::uint32_t sent =
      namer.Probe(Datagram(kUdp, "127.0.0.1", port, "127.0.0.1", peer_port).view);
  const std::uint32_t answered =
      namer.Probe(Datagram(kUdp, "127.0.0.1", peer_port, "127.0.0.1", port).view);
  const std::uint32_t sent6 =
      namer.Probe(Datagram(kUdp, "::1", test::PortOf(mine6), "::1", 53).view);
  // From another host to the peer's wildcard socket: the receiver's.
  const std::uint32_t received =
      namer.Probe(Datagram(kUdp, "192.0.2.7", 5353, "127.0.0.1", peer_port).view);
  // Between two other hosts: nobody's.
  const std::uint32_t elsewhere =
      namer.Probe(Datagram(kUdp, "192.0.2.7", 5353, "198.51.100.1", peer_port).view);
  namer.Flush();
  EXPECT_EQ(TextOf(table, sent), Self());
  EXPECT_EQ(TextOf(table, answered), peer_text);
  EXPECT_EQ(TextOf(table, sent6), Self());
  EXPECT_EQ(TextOf(table, received), peer_text);
  WaitLookedUp(namer, 5);
  EXPECT_EQ(table.Get(elsewhere), nullptr);
  // Protocols without endpoints of a socket name nobody, at no cost.
  EXPECT_EQ(namer.Probe(Datagram(2, "127.0.0.1", 0, "224.0.0.1", 0).view), ProgramTable::kNone);
}

TEST(ProgramNamer, AFlowIsLookedUpOnceUntilItIsRecheckedOrOpensAgain) {
  const Fd listener = test::Listening("127.0.0.1");
  const std::uint16_t port = test::PortOf(listener);
  ProgramTable table;
  ProgramNamer namer(table);
  const Datagram data(kTcp, "127.0.0.1", port, "127.0.0.1", 40000, 0x18);
  const std::uint32_t first = namer.Probe(data.view);
  EXPECT_EQ(namer.Probe(data.view), first);
  namer.Flush();
  EXPECT_EQ(TextOf(table, first), Self());
  // A SYN is a new connection: a new look-up at once.
  const std::uint32_t opened =
      namer.Probe(Datagram(kTcp, "127.0.0.1", port, "127.0.0.1", 40000, 0x12).view);
  EXPECT_NE(opened, first);
  namer.Flush();
  EXPECT_EQ(TextOf(table, opened), Self());
  // Once the answer is old, the next datagram asks again; its rows show the
  // last answer meanwhile.
  std::this_thread::sleep_for(ProgramNamer::kRecheck + 10ms);
  namer.Flush();
  const std::uint32_t rechecked = namer.Probe(data.view);
  EXPECT_NE(rechecked, first);
  ASSERT_NE(table.Get(rechecked), nullptr);
  EXPECT_EQ(table.Get(rechecked)->text, Self());
}

TEST(ProgramNamer, APortTakenOverByAnotherProgramGetsItsNewOwner) {
  Fd first = test::Bound(SOCK_DGRAM, "127.0.0.1");
  const std::uint16_t port = test::PortOf(first);
  ProgramTable table;
  ProgramNamer namer(table);
  const Datagram datagram(kUdp, "127.0.0.1", port, "127.0.0.1", 9);
  const std::uint32_t before = namer.Probe(datagram.view);
  namer.Flush();
  EXPECT_EQ(TextOf(table, before), Self());

  first.Close();
  test::ForkedChild taker([port] {
    prctl(PR_SET_NAME, "lumacap-taker");
    static Fd socket = test::Bound(SOCK_DGRAM, "127.0.0.1", port);
    return std::string("bound");
  });
  ASSERT_EQ(taker.Report(), "bound");
  // Within kRecheck of the first answer: the pause in the port's traffic,
  // which its handing over takes, is enough to ask again.
  static_assert(ProgramNamer::kQuiet + 50ms < ProgramNamer::kRecheck);
  std::this_thread::sleep_for(ProgramNamer::kQuiet + 10ms);
  namer.Flush();
  const std::uint32_t after = namer.Probe(datagram.view);
  namer.Flush();
  const std::string expected = "lumacap-taker (" + std::to_string(taker.pid()) + ")";
  for (int i = 0; i < 500 && TextOf(table, after) != expected; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(TextOf(table, after), expected);
}

TEST(ProgramNamer, TheKernelsOwnAnswersAreTheKernels) {
  ProgramTable table;
  ProgramNamer namer(table);
  // Port unreachable, from this host, about a datagram to a closed port.
  const std::uint32_t unreachable =
      namer.Probe(Datagram(1, "127.0.0.1", 0, "127.0.0.1", 0, 0, 3).view);
  const std::uint32_t unreachable6 = namer.Probe(Datagram(58, "::1", 0, "::1", 0, 0, 1).view);
  // A reset from a port nobody listens on.
  const std::uint32_t reset =
      namer.Probe(Datagram(kTcp, "127.0.0.1", 9, "127.0.0.1", 40001, 0x14).view);
  // An echo request is a program's (unknown here), not the kernel's.
  const std::uint32_t request = namer.Probe(Datagram(1, "127.0.0.1", 0, "127.0.0.1", 0, 0, 8).view);
  namer.Flush();
  EXPECT_EQ(TextOf(table, unreachable), "kernel");
  EXPECT_EQ(TextOf(table, unreachable6), "kernel");
  EXPECT_EQ(TextOf(table, reset), "kernel");
  WaitLookedUp(namer, 4);
  EXPECT_EQ(table.Get(request), nullptr);
}

}  // namespace
}  // namespace lumacap::sockets
