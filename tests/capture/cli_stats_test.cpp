// lumacap-cli --stats: the conversations and endpoints of a file agree with
// tshark's, names come from the DNS answers in the traffic, and a live
// capture names a host from an answer of a DNS server the test starts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/dlt.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "child_process.h"
#include "support/capture_files.h"
#include "support/dns_test_server.h"
#include "support/link_frames.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using namespace fixtures;

const std::string kCli = LUMACAP_CLI_PATH;

// A DNS response: www.example.test is an alias of edge.cdn.test, which is
// 10.0.0.9.
Bytes DnsAnswer() {
  Bytes m = {0x12, 0x34, 0x81, 0x80, 0, 1, 0, 2, 0, 0, 0, 0};
  const Bytes asked = {3,   'w', 'w', 'w', 7,   'e', 'x', 'a', 'm',
                       'p', 'l', 'e', 4,   't', 'e', 's', 't', 0};
  m.insert(m.end(), asked.begin(), asked.end());
  m.insert(m.end(), {0, 1, 0, 1});
  // CNAME, then the A record of its target.
  m.insert(m.end(), {0xC0, 12, 0, 5, 0, 1, 0, 0, 0, 60, 0, 15});
  const std::uint8_t target = static_cast<std::uint8_t>(m.size());
  m.insert(m.end(), {4, 'e', 'd', 'g', 'e', 3, 'c', 'd', 'n', 4, 't', 'e', 's', 't', 0});
  m.insert(m.end(), {0xC0, target, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 10, 0, 0, 9});
  return m;
}

Bytes Fragment(Bytes datagram, std::uint16_t flags_and_offset) {
  PutBe16(datagram, 6, flags_and_offset);
  return datagram;
}

// A little of everything: TCP both ways, a DNS question and its answer,
// traffic to the named host, ICMP, IPv6, a datagram in two fragments and
// a protocol without ports.
const std::string& MixedFile() {
  static const std::string path = [] {
    const std::string p = TempPath("mixed.pcap");
    const Ipv4Fields out{.source = "10.0.0.1", .destination = "10.0.0.2"};
    const Ipv4Fields back{.source = "10.0.0.2", .destination = "10.0.0.1"};
    const Ipv4Fields to_named{.source = "10.0.0.1", .destination = "10.0.0.9"};
    const Ipv4Fields to_dns{.source = "10.0.0.1", .destination = "10.0.0.53"};
    const Ipv4Fields from_dns{.source = "10.0.0.53", .destination = "10.0.0.1"};
    const TcpFields syn{.source_port = 40000, .destination_port = 80, .flags = 0x02};
    const TcpFields syn_ack{.source_port = 80, .destination_port = 40000, .flags = 0x12};
    const Bytes whole = Ipv4(17, UdpMessage(40001, 7000, Pattern(1600)), out);
    std::vector<FileFrame> frames;
    std::int64_t t = 1700000000;
    auto add = [&](const Bytes& datagram) {
      frames.push_back({Frame(DLT_EN10MB, datagram), t, static_cast<std::int32_t>(frames.size())});
    };
    add(TcpDatagram(syn, {}, out));
    add(TcpDatagram(syn_ack, {}, back));
    add(TcpDatagram({.source_port = 40000, .destination_port = 80}, Text("GET /"), out));
    add(UdpIpDatagram(40002, 53, Text("question"), to_dns));
    add(UdpIpDatagram(53, 40002, DnsAnswer(), from_dns));
    for (int n = 0; n < 3; ++n) add(UdpIpDatagram(40003, 443, Pattern(100), to_named));
    add(Ipv4(1, IcmpEcho(8, Pattern(16)), out));
    add(Ipv4(1, IcmpEcho(0, Pattern(16)), back));
    add(Ipv6(17, UdpMessage(5000, 6000, Pattern(20))));
    add(Ipv6(17, UdpMessage(6000, 5000, Pattern(20)),
             {.source = "2001:db8::2", .destination = "2001:db8::1"}));
    // The first fragment keeps the UDP header, the second has none.
    add(Fragment(Bytes(whole.begin(), whole.begin() + 20 + 1480), 0x2000));
    Bytes rest(whole.begin(), whole.begin() + 20);
    rest.insert(rest.end(), whole.begin() + 20 + 1480, whole.end());
    PutBe16(rest, 2, static_cast<std::uint32_t>(rest.size()));
    add(Fragment(rest, 185));
    add(Ipv4(50, Pattern(40), back));
    WritePcap(p, DLT_EN10MB, 65535, frames);
    return p;
  }();
  return path;
}

TEST(CliStats, EveryConversationAndEndpointAgreesWithTshark) {
  ASSERT_EQ(::access("/usr/bin/tshark", X_OK), 0) << "install tshark (make deps)";
  const auto r = test::Run(
      {"/usr/bin/python3", std::string(LUMACAP_SOURCE_DIR) + "/tests/tools/stats_vs_tshark.py",
       kCli, MixedFile()},
      60);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("0 differences"), std::string::npos) << r.out;
}

TEST(CliStats, TheReportNamesHostsFromCapturedAnswersAndShowsTheLargestFirst) {
  auto r = test::Run({kCli, "-r", MixedFile(), "-q", "--stats=2"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("Conversations: 8, the largest 2 (--stats=all shows every one)\n"),
            std::string::npos)
      << r.out;
  // The largest: the first fragment's conversation, then the named host's.
  const std::size_t first = r.out.find("\n10.0.0.1    40001  10.0.0.2 ");
  const std::size_t second = r.out.find("www.example.test     443");
  EXPECT_TRUE(first != std::string::npos && second != std::string::npos && first < second) << r.out;
  EXPECT_NE(r.out.find("Endpoints: 6, the largest 2"), std::string::npos) << r.out;
  r = test::Run({kCli, "-r", MixedFile(), "-q", "--stats=all"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("www.example.test"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("edge.cdn.test"), std::string::npos) << r.out;
  // Without --stats no report; with the pcap file on standard output it goes
  // to standard error.
  r = test::Run({kCli, "-r", MixedFile(), "-q"});
  EXPECT_EQ(r.out.find("Conversations"), std::string::npos);
  r = test::Run({kCli, "-r", MixedFile(), "-w", "-", "--stats"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Conversations: 8, largest first"), std::string::npos) << r.err;
  // Bad values are refused as arguments.
  for (const char* bad : {"--stats=0", "--stats=some"}) {
    r = test::Run({kCli, "-r", MixedFile(), bad});
    EXPECT_EQ(r.exit_code, 2) << bad;
    EXPECT_NE(r.err.find("--stats: 'all' or a number of lines above 0"), std::string::npos)
        << bad << r.err;
  }
}

// Sends `payload` from a fresh UDP socket to 127.0.0.1:port and returns the
// answer, waiting at most a few seconds.
std::string AskOverUdp(std::uint16_t port, const Bytes& payload) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  timeval wait{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char answer[1500];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  ::close(fd);
  return n > 0 ? std::string(answer, static_cast<std::size_t>(n)) : std::string();
}

TEST(CliStats, ALiveCaptureNamesAHostFromTheAnswerOfADnsServer) {
  // On the DNS port: answers are known by where they come from.
  DnsTestServer server(53);
  ASSERT_EQ(server.Problem(), "");
  server.AddA("www.example.test", "127.0.0.2");
  test::ChildProcess cli({kCli, "-i", "lo", "-q", "--stats=all"});
  ASSERT_TRUE(cli.WaitForErr("Capturing on lo\n"));
  // The question a resolver would send, then traffic to the answer.
  const Bytes question = {0xAB, 0xCD, 0x01, 0x00, 0,   1,   0,   0,   0,   0,   0,   0,
                          3,    'w',  'w',  'w',  7,   'e', 'x', 'a', 'm', 'p', 'l', 'e',
                          4,    't',  'e',  's',  't', 0,   0,   1,   0,   1};
  ASSERT_FALSE(AskOverUdp(server.Port(), question).empty());
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  ::inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
  for (int n = 0; n < 3; ++n) {
    ::sendto(fd, "data", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::close(fd);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli.Signal(SIGINT);
  const auto r = cli.Finish(20);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The endpoint's line: its address, then its name.
  const std::size_t line = r.out.find("\n127.0.0.2 ");
  ASSERT_NE(line, std::string::npos) << r.out;
  const std::string rest = r.out.substr(line + 1, r.out.find('\n', line + 1) - line - 1);
  EXPECT_NE(rest.find("www.example.test"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace lumacap
