/*
 * Drives crafted IPv4 and IPv6 datagrams through a PacketPipeline bound to a real PacketList by
 * way of the test Harness, then reads the stored rows back. The tests check the decoded columns,
 * the captured bytes and time each record keeps, and the outcome each datagram gets. The Harness
 * logs every count handed off after a store, so tests can also check how stores, drops and filters
 * move the counters. They also check that hand-offs and program probes happen only for stored
 * records. Feeds on one Harness accumulate, so later expectations depend on the order of the
 * earlier feeds.
 */
#include "core/packet_pipeline.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/program_table.h"
#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

TEST(PacketPipeline, HeaderColumnsComeFromTheIpv4Header) {
  const auto row = Decoded(
      Ipv4(17, UdpMessage(1024, 53, Text("q")),
           {.source = "192.168.1.10", .destination = "255.255.255.255", .total_length = 1500}));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->source, "192.168.1.10");
  EXPECT_EQ(row->destination, "255.255.255.255");
  // The header's Total Length, not the 29 bytes received.
  EXPECT_EQ(row->length, 1500);
  EXPECT_EQ(row->payload, Text("q"));

  // A zero source address and the largest Total Length, 65535, pass through unchanged, so neither
  // edge case is read as an absent value.
  const auto zero = Decoded(Ipv4(
      6, TcpSegment({}), {.source = "0.0.0.0", .destination = "1.2.3.4", .total_length = 65535}));
  ASSERT_TRUE(zero);
  EXPECT_EQ(zero->source, "0.0.0.0");
  EXPECT_EQ(zero->destination, "1.2.3.4");
  EXPECT_EQ(zero->length, 65535);
}

TEST(PacketPipeline, OtherProtocolsShowTheirNumberWithEmptyInfoAndPayload) {
  for (int protocol : {89, 0, 255, 3, 50}) {
    SCOPED_TRACE(protocol);
    // Pattern(40) follows a 20-byte header, so the Length column reads 20 + 40 = 60, while the
    // unknown protocol leaves info and payload empty.
    const auto row = Decoded(Ipv4(static_cast<std::uint8_t>(protocol), Pattern(40)));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "(" + std::to_string(protocol) + ")");
    EXPECT_EQ(row->info, "");
    EXPECT_TRUE(row->payload.empty());
    EXPECT_EQ(row->length, 60);
  }
}

// A record keeps what it needs to be written back as a packet: the bytes
// captured from the IPv4 header on and the capture time; its payload is a
// range of those bytes.
TEST(PacketPipeline, ARecordKeepsItsCapturedBytesAndTimeWithThePayloadInside) {
  // captured is both how many bytes Feed hands over and how many the record must keep. For the
  // first case that is 20 IPv4 + 20 TCP + 5 payload = 45. In the cut case only 60 of 340 bytes
  // reach the pipeline, so the payload is the first 20 pattern bytes. In the padded UDP case, 20 +
  // 8 + 1 = 29 bytes plus 17 zeros gives 46 captured, yet the payload is still only x.
  const struct {
    const char* name;
    Bytes datagram;
    std::size_t captured;
    Bytes payload;
  } cases[] = {
      {"tcp", TcpDatagram({}, Text("GET /")), 45, Text("GET /")},
      {"tcp cut by the capture", TcpDatagram({}, Pattern(300)), 60, Pattern(20)},
      {"udp with padding after it", Concat(UdpIpDatagram(1, 2, Text("x")), Bytes(17, 0)), 46,
       Text("x")},
      {"other protocol", Ipv4(89, Pattern(40)), 60, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    const CaptureTime when{1700000123, 654321};
    // Passing c.captured cuts the datagram before it reaches the pipeline, so the cut case is
    // decoded from those 60 bytes alone.
    ASSERT_EQ(h.Feed(c.datagram, c.captured, when), PacketOutcome::Stored);
    auto locked = h.list.LockList();
    const listview_data& r = *locked.Get(0);
    const TZQPacketData captured = r.Captured();
    ASSERT_EQ(static_cast<std::size_t>(captured.GetDataLength()), c.captured);
    EXPECT_EQ(Bytes(captured.GetData(), captured.GetData() + c.captured),
              Bytes(c.datagram.begin(), c.datagram.begin() + static_cast<long>(c.captured)));
    EXPECT_EQ(r.Time().sec, when.sec);
    EXPECT_EQ(r.Time().usec, when.usec);
    const TZQPacketData payload = r.Data();
    EXPECT_EQ(Bytes(payload.GetData(), payload.GetData() + payload.GetDataLength()), c.payload);
    // An empty payload has no range to place, so the containment check runs only when bytes exist.
    // Otherwise the payload pointer must lie inside the captured block.
    if (payload.GetDataLength() > 0) {
      EXPECT_GE(payload.GetData(), captured.GetData());
      EXPECT_LE(payload.GetData() + payload.GetDataLength(), captured.GetData() + c.captured);
    }
  }
}

TEST(PacketPipeline, DropsDatagramsWhoseIpv4HeaderIsInvalidOrIncomplete) {
  const Bytes tcp = TcpSegment({}, Text("data"));
  // Each case is either cut short of the header or lies about it: fewer than 20 bytes received, an
  // IHL under 5, or an IHL of 15 (60 bytes) or 6 (24 bytes) with one byte absent. An empty
  // captured hands over the whole datagram.
  const struct {
    const char* name;
    Bytes datagram;
    std::optional<std::size_t> captured;
  } cases[] = {
      {"nothing received", Ipv4(6, tcp), 0},
      {"one byte", Ipv4(6, tcp), 1},
      {"19 bytes", Ipv4(6, tcp), 19},
      {"header length 0", Ipv4(6, tcp, {.ihl = 0}), {}},
      {"header length 4", Ipv4(6, tcp, {.ihl = 4}), {}},
      {"header length 4, other protocol", Ipv4(89, tcp, {.ihl = 4}), {}},
      {"header length 1, UDP", Ipv4(17, UdpMessage(1, 2), {.ihl = 1}), {}},
      {"60-byte header, 59 received", Ipv4(89, {}, {.ihl = 15}), 59},
      {"24-byte header, 23 received", Ipv4(1, IcmpEcho(8, {}), {.ihl = 6}), 23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // A malformed datagram must leave the store empty and trigger no hand-off.
    EXPECT_EQ(h.Feed(c.datagram, c.captured), PacketOutcome::Malformed);
    EXPECT_EQ(h.Count(), 0);
    EXPECT_TRUE(h.hand_offs.empty());
  }
  Harness h;
  // A null buffer of size zero is treated like receiving nothing.
  EXPECT_EQ(h.pipeline.ProcessPacket(nullptr, 0, kWhen), PacketOutcome::Malformed);
  // A whole 60-byte header with no transport bytes is fine for other protocols.
  EXPECT_EQ(h.Feed(Ipv4(89, {}, {.ihl = 15})), PacketOutcome::Stored);
}

TEST(PacketPipeline, HandOffRunsOncePerStoredRecordWithTheCount) {
  Harness h;
  // The six feeds give stored, malformed (Total Length 30 leaves 30 - 20 - 20 = -10 payload
  // bytes), filtered, stored, malformed (5 bytes is less than a header) and stored.
  EXPECT_EQ(h.Feed(UdpIpDatagram(1, 2)), PacketOutcome::Stored);
  // Payload length negative: dropped, and the next datagram is processed.
  EXPECT_EQ(h.Feed(TcpDatagram({}, {}, {.total_length = 30})), PacketOutcome::Malformed);
  h.filters.ProtocolICMP = false;
  EXPECT_EQ(h.Feed(Ipv4(1, IcmpEcho(8, {}))), PacketOutcome::Filtered);
  EXPECT_EQ(h.Feed(TcpDatagram({}, Text("ok"))), PacketOutcome::Stored);
  EXPECT_EQ(h.Feed(Bytes(5, 0x45)), PacketOutcome::Malformed);
  EXPECT_EQ(h.Feed(Ipv4(89, {})), PacketOutcome::Stored);

  // The hand-off log holds the list count after each store and skips the three drops, so it reads
  // 1, 2, 3.
  EXPECT_EQ(h.hand_offs, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(h.pipeline.FPacketCount(), 3);
  // At(1) is the TCP record, the second one stored, since dropped datagrams take no index.
  EXPECT_EQ(h.At(1)->payload, Text("ok"));
  const PipelineCounters& n = h.pipeline.Counters();
  EXPECT_EQ(n.received, 6u);
  EXPECT_EQ(n.stored, 3u);
  EXPECT_EQ(n.filtered, 1u);
  EXPECT_EQ(n.malformed, 2u);
}

// Both harnesses get the same filters and feeds, and count-only mode must reach identical counters
// while keeping nothing. UDP to 53, TCP with data and IPv6 UDP to 53 are stored. UDP to 80 and
// ICMP are filtered, and the short Total Length is malformed.
TEST(PacketPipeline, CountingOnlyCountsWhatStoringWouldAndKeepsNothing) {
  Harness storing, counting;
  int rows = 0;
  // A row hand-off is installed only on the counting side, to show that count-only mode never
  // builds a row for it.
  counting.pipeline.SetRowHandOff([&rows](const listview_data&) { ++rows; });
  counting.pipeline.SetCountOnly(true);
  for (Harness* h : {&storing, &counting}) {
    h->filters.ProtocolICMP = false;
    h->filters.UDPPortEnabled = true;
    h->filters.UDPPort = 53;
    h->Feed(UdpIpDatagram(1024, 53));
    h->Feed(UdpIpDatagram(1024, 80));  // the port filter drops it
    h->Feed(Ipv4(1, IcmpEcho(8, {})));
    h->Feed(TcpDatagram({}, {}, {.total_length = 30}));
    h->Feed(TcpDatagram({}, Text("ok")));
    h->Feed(Ipv6(17, UdpMessage(5353, 53)));
  }
  const PipelineCounters& s = storing.pipeline.Counters();
  const PipelineCounters& c = counting.pipeline.Counters();
  EXPECT_EQ(c.received, s.received);
  EXPECT_EQ(c.stored, s.stored);
  EXPECT_EQ(c.filtered, s.filtered);
  EXPECT_EQ(c.malformed, s.malformed);
  EXPECT_EQ(s.stored, 3u);
  EXPECT_EQ(counting.Count(), 0);
  EXPECT_TRUE(counting.hand_offs.empty());
  EXPECT_EQ(rows, 0);
}

TEST(PacketPipeline, HandOffReportsTheCountAfterATrim) {
  Harness h;
  // Fills the list to PacketListLimit with records whose length is their index, so the next store
  // triggers a trim.
  for (int i = 0; i < PacketList::PacketListLimit; ++i) {
    h.list.StoreAndTrim(listview_data("t", "s", "d", i, "(0)", "", nullptr, 0));
  }
  EXPECT_EQ(h.Feed(UdpIpDatagram(1, 2, Text("newest"))), PacketOutcome::Stored);
  // The trim drops the oldest 101 records (lengths 0 to 100), so the hand-off reports
  // PacketListTrimTo and the first row left has length 101.
  EXPECT_EQ(h.hand_offs, (std::vector<std::int32_t>{PacketList::PacketListTrimTo}));
  EXPECT_EQ(h.Last()->payload, Text("newest"));
  EXPECT_EQ(h.At(0)->length, 101);
}

// The exception does not escape Feed: both records stay stored, later datagrams are still
// accepted, and the handler is called again for the second store.
TEST(PacketPipeline, AFailingHandOffCostsNothingButItsOwnUpdate) {
  Harness h;
  int calls = 0;
  h.pipeline.SetHandOff([&calls](std::int32_t) {
    ++calls;
    throw std::runtime_error("view gone");
  });
  EXPECT_EQ(h.Feed(UdpIpDatagram(1, 2)), PacketOutcome::Stored);
  EXPECT_EQ(h.Feed(UdpIpDatagram(3, 4)), PacketOutcome::Stored);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(h.Count(), 2);

  h.pipeline.SetHandOff({});  // no owner listening is fine too
  EXPECT_EQ(h.Feed(UdpIpDatagram(5, 6)), PacketOutcome::Stored);
  EXPECT_EQ(h.pipeline.FPacketCount(), 3);
}

// Only the time stamp depends on the CaptureTime passed. After b's stamp is copied into a, every
// other column must match.
TEST(PacketPipeline, TheSameBytesTwiceGiveTheSameRowApartFromTheTime) {
  Harness h;
  const Bytes d = TcpDatagram({.flags = 0x18}, Text("hello"));
  h.Feed(d, std::nullopt, CaptureTime{1700000000, 0});
  h.Feed(d, std::nullopt, CaptureTime{1700000001, 500000});
  ASSERT_EQ(h.Count(), 2);
  Row a = *h.At(0);
  Row b = *h.At(1);
  EXPECT_NE(a.time_stamp, b.time_stamp);
  a.time_stamp = b.time_stamp;
  EXPECT_EQ(a.source, b.source);
  EXPECT_EQ(a.destination, b.destination);
  EXPECT_EQ(a.protocol, b.protocol);
  EXPECT_EQ(a.info, b.info);
  EXPECT_EQ(a.length, b.length);
  EXPECT_EQ(a.payload, b.payload);
}

// Each case lists what the probe must see. icmp_type is -1 where the protocol carries none. The
// later IPv6 fragment reports protocol 17 from its fragment header but has_ports false.
TEST(PacketPipeline, TheProgramProbeSeesTheEndpointsOfEveryStoredDatagram) {
  const struct {
    const char* name;
    Bytes datagram;
    std::uint8_t protocol;
    bool has_ports;
    std::uint16_t source_port, destination_port;
    std::uint8_t tcp_flags;
    int icmp_type;
  } cases[] = {
      {"TCP SYN", TcpDatagram({.source_port = 40000, .destination_port = 443, .flags = 0x02}), 6,
       true, 40000, 443, 0x02, -1},
      {"UDP", UdpIpDatagram(5353, 53), 17, true, 5353, 53, 0, -1},
      {"UDP over IPv6", Ipv6(17, UdpMessage(1024, 123)), 17, true, 1024, 123, 0, -1},
      {"ICMP echo", Ipv4(1, IcmpEcho(8, {})), 1, false, 0, 0, 0, 8},
      {"ICMPv6 echo", Ipv6(58, IcmpEcho(128, {})), 58, false, 0, 0, 0, 128},
      {"IGMP", Ipv4(2, IgmpMessage(0x11, 100)), 2, false, 0, 0, 0, -1},
      {"a later IPv6 fragment", Ipv6(44, Concat(FragmentHeader(17, 10, false), Pattern(16))), 17,
       false, 0, 0, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The version nibble of the first byte tells the families apart. Addresses are 4 or 16 bytes
    // long and start at header offset 12 or 8.
    const bool v6 = (c.datagram[0] >> 4) == 6;
    const std::size_t size = v6 ? 16 : 4;
    std::vector<FlowView> seen;
    Bytes source, destination;
    // The probe copies the addresses during the call, because the exact buffer Feed passes is
    // destroyed when Feed returns.
    h.pipeline.SetProgramProbe([&](const FlowView& flow) {
      seen.push_back(flow);
      source.assign(flow.source, flow.source + size);
      destination.assign(flow.destination, flow.destination + size);
      // The number the probe returns becomes the record's program; it is checked below on both
      // FRecord and the stored row.
      return 7u;
    });
    ASSERT_EQ(h.Feed(c.datagram), PacketOutcome::Stored);
    ASSERT_EQ(seen.size(), 1u);
    const FlowView& f = seen[0];
    EXPECT_EQ(f.version, v6 ? IpVersion::V6 : IpVersion::V4);
    EXPECT_EQ(f.protocol, c.protocol);
    EXPECT_EQ(f.has_ports, c.has_ports);
    EXPECT_EQ(f.source_port, c.source_port);
    EXPECT_EQ(f.destination_port, c.destination_port);
    EXPECT_EQ(f.tcp_flags, c.tcp_flags);
    EXPECT_EQ(f.icmp_type, c.icmp_type);
    const auto at = c.datagram.begin() + (v6 ? 8 : 12);
    EXPECT_EQ(source, Bytes(at, at + static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(destination, Bytes(at + static_cast<std::ptrdiff_t>(size),
                                 at + 2 * static_cast<std::ptrdiff_t>(size)));
    EXPECT_EQ(h.pipeline.FRecord().Program, 7u);
    auto locked = h.list.LockList();
    EXPECT_EQ(locked.Get(0)->Program(), 7u);
  }
}

TEST(PacketPipeline, OnlyDatagramsThatAreStoredAreProbed) {
  Harness h;
  int probes = 0;
  // Filtered and malformed datagrams must not call the probe; it is removed before the one
  // datagram that is stored.
  h.pipeline.SetProgramProbe([&probes](const FlowView&) {
    ++probes;
    return 1u;
  });
  h.filters.ProtocolUDP = false;
  EXPECT_EQ(h.Feed(UdpIpDatagram(1, 2)), PacketOutcome::Filtered);
  EXPECT_EQ(h.Feed(TcpDatagram({}, {}, {.total_length = 30})), PacketOutcome::Malformed);
  EXPECT_EQ(probes, 0);
  // Without a probe a record names no program.
  h.pipeline.SetProgramProbe({});
  EXPECT_EQ(h.Feed(TcpDatagram({})), PacketOutcome::Stored);
  EXPECT_EQ(h.list.LockList().Get(0)->Program(), ProgramTable::kNone);
}

// The decoding step alone, as the capture layer's tests may use it.
TEST(PacketPipeline, DecodeFillsTheRecordWithoutStoring) {
  // Decode returns the outcome a store would get and fills FRecord, but leaves the list and the
  // hand-off log untouched. Info reads source port > destination port, and payload_length counts
  // the three bytes of abc.
  Harness h;
  const Bytes d = UdpIpDatagram(1024, 53, Text("abc"));
  EXPECT_EQ(h.pipeline.Decode(d.data(), d.size(), kWhen), PacketOutcome::Stored);
  EXPECT_EQ(h.pipeline.FRecord().Info.view(), "1024 > 53");
  EXPECT_EQ(h.pipeline.FRecord().payload_length, 3);
  EXPECT_EQ(h.Count(), 0);
  EXPECT_TRUE(h.hand_offs.empty());
}

}  // namespace
}  // namespace lumacap
