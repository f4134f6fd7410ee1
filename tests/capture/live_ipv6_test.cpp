// IPv6 traffic on the loopback interface of the test's own namespace, through
// the real capture helper and the capture thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "capture/thread_sniffer.h"
#include "loopback_traffic.h"
#include "store_rows.h"

namespace lumacap {
namespace {

using test::Ip;
using test::Row;

// True only when text begins with start: rfind starting at position 0 can only match at offset 0,
// so "40016 > 40015 [FIN, ACK] Seq=1" starts with "40016 > 40015 [FIN".
bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

// A macro rather than a function, because GTEST_SKIP returns from the test body it is expanded in;
// a non-empty reason from Ipv6Unavailable becomes the skip message.
#define SKIP_WITHOUT_IPV6() \
  if (const std::string why = test::Ipv6Unavailable(); !why.empty()) GTEST_SKIP() << why

TEST(LiveIPv6, EchoUdpOptionHeadersAndTcpGiveTheirRows) {
  SKIP_WITHOUT_IPV6();
  PacketList list;
  // ErrorCode is checked before Resume, so a capture that could not open "lo" ends the test with
  // its error text instead of waiting for rows.
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", ""});
  ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  sniffer.Resume();

  // The rows are checked by index below, so this order matters; each call returns only after its
  // reply or delivery has come back, so the next kind cannot overtake it.
  test::SendPing(0x4C56, 1, "ping-payload", Ip::V6);
  test::SendUdp(40011, 40012, "udp-payload", Ip::V6);
  test::SendUdpWithOptionHeaders(40013, 40014, "options");
  test::TcpExchange(40015, 40016, "tcp data", Ip::V6);

  // The exchange ends with the server's FIN and the client's ACK of it.
  auto closed = [&] {
    // The ACK is searched only after the server's FIN row, so the handshake's ACK and the data's
    // ACK do not count.
    const std::vector<Row> rows = test::Rows(list);
    auto fin = std::find_if(rows.begin(), rows.end(),
                            [](const Row& r) { return StartsWith(r.info, "40016 > 40015 [FIN"); });
    return fin != rows.end() && std::any_of(fin + 1, rows.end(), [](const Row& r) {
             return StartsWith(r.info, "40015 > 40016 [ACK]");
           });
  };
  // Ten rows are the two ICMPv6 and two UDP rows plus at least six TCP rows; closed() adds the
  // final ACK, so none of this traffic is still on its way when the capture stops.
  const bool all_there =
      test::WaitFor([&] { return sniffer.Stats().pipeline.stored >= 10 && closed(); });
  // The thread is stopped and joined before Stats and rows are read, so the counts compared below
  // no longer change.
  sniffer.Terminate();
  sniffer.WaitFor();
  const CaptureStats stats = sniffer.Stats();
  // Checked before the ASSERT so that a decoding failure is still reported when rows are missing.
  EXPECT_EQ(stats.pipeline.malformed, 0u);
  ASSERT_TRUE(all_there) << stats.pipeline.received << " received";

  const std::vector<Row> rows = test::Rows(list);
  for (const Row& r : rows) {
    EXPECT_EQ(r.source, "::1");
    EXPECT_EQ(r.destination, "::1");
  }
  EXPECT_EQ(rows[0].protocol, "ICMPv6");
  EXPECT_EQ(rows[0].info, "Type=128 Code=0 (echo request)");
  EXPECT_EQ(rows[0].payload, "ping-payload");
  // 40 bytes of IPv6 header, 8 of ICMPv6 echo header and the 12 bytes of "ping-payload".
  EXPECT_EQ(rows[0].length, 40 + 8 + 12);
  EXPECT_EQ(rows[1].protocol, "ICMPv6");
  EXPECT_EQ(rows[1].info, "Type=129 Code=0 (echo reply)");
  EXPECT_EQ(rows[1].payload, "ping-payload");
  EXPECT_EQ(rows[2].protocol, "UDP");
  EXPECT_EQ(rows[2].info, "40011 > 40012");
  EXPECT_EQ(rows[2].payload, "udp-payload");
  // 40 of IPv6 header, 8 of UDP header and the 11 bytes of "udp-payload".
  EXPECT_EQ(rows[2].length, 40 + 8 + 11);
  // The option headers count in the length, and the UDP header is found
  // behind them.
  EXPECT_EQ(rows[3].protocol, "UDP");
  EXPECT_EQ(rows[3].info, "40013 > 40014");
  EXPECT_EQ(rows[3].payload, "options");
  // IPv6 header, the Hop-by-Hop and Destination Options headers of 8 bytes each, the UDP header,
  // then the 7 bytes of "options".
  EXPECT_EQ(rows[3].length, 40 + 8 + 8 + 8 + 7);
  EXPECT_TRUE(StartsWith(rows[4].info, "40015 > 40016 [SYN] Seq=")) << rows[4].info;
  EXPECT_TRUE(StartsWith(rows[5].info, "40016 > 40015 [SYN, ACK] Seq=")) << rows[5].info;
  EXPECT_TRUE(StartsWith(rows[6].info, "40015 > 40016 [ACK] Seq=")) << rows[6].info;
  int data_rows = 0;
  // Every row from the handshake on is TCP; only the data segment carries the payload, and a
  // second copy of it would make data_rows 2.
  for (std::size_t i = 4; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].protocol, "TCP");
    if (rows[i].payload == "tcp data") {
      ++data_rows;
      EXPECT_TRUE(StartsWith(rows[i].info, "40015 > 40016 [PSH, ACK]")) << rows[i].info;
      // 40 of IPv6 header, 20 of fixed TCP header, 12 of options and the 8 bytes of "tcp data".
      EXPECT_EQ(rows[i].length, 40 + 20 + 12 + 8);  // a time stamp option in the header
    }
  }
  EXPECT_EQ(data_rows, 1);
  EXPECT_EQ(stats.pipeline.stored, rows.size());
  EXPECT_EQ(stats.link_skipped, 0u);
}

// Each kind of traffic, sent twice with what the filter selects last, so
// that anything it should have refused would have arrived by then.
TEST(LiveIPv6, ACaptureFilterSelectsAVersion) {
  SKIP_WITHOUT_IPV6();
  const std::function<void()> v4_udp = [] { test::SendUdp(41001, 41002, "v4", Ip::V4); };
  const std::function<void()> v6_udp = [] { test::SendUdp(41003, 41004, "v6", Ip::V6); };
  const std::function<void()> v6_ping = [] { test::SendPing(7, 1, "v6 ping", Ip::V6); };
  const struct {
    const char* filter;
    std::vector<std::function<void()>> refused;
    std::function<void()> selected;
    const char* row;
  } cases[] = {
      {"ip6 and udp", {v4_udp, v6_ping}, v6_udp, "41003 > 41004"},
      {"ip", {v6_udp, v6_ping}, v4_udp, "41001 > 41002"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    PacketList list;
    // The third option is the capture filter that picks what the capture keeps.
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", "", c.filter});
    ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
    sniffer.Resume();
    for (int round = 0; round < 2; ++round) {
      for (const auto& send : c.refused) send();
      c.selected();
    }
    // Every refused packet was sent before a selected one, so one that slipped through would
    // already be stored and push the count past two.
    EXPECT_TRUE(test::WaitFor([&] { return sniffer.Stats().pipeline.stored >= 2; }));
    sniffer.Terminate();
    sniffer.WaitFor();
    const std::vector<Row> rows = test::Rows(list);
    ASSERT_EQ(rows.size(), 2u);
    for (const Row& r : rows) EXPECT_EQ(r.info, c.row);
  }
}

}  // namespace
}  // namespace lumacap
