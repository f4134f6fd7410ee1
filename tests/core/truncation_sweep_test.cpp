// Every crafted IPv4 and IPv6 datagram replayed at every captured length, and a batch of
// seeded random ones: the pipeline must never read past the captured bytes
// (each replay gets a buffer of exactly that size, so AddressSanitizer sees
// any overrun) and a cut datagram either decodes exactly like the whole one,
// with a shorter payload, or is dropped.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

// Builds the named IPv4 datagrams that each sweep cuts at every length. Besides the crafted
// shapes, it adds one ICMP and one IGMP datagram for each of the 256 type values, so the list is
// about 552 entries.
std::vector<std::pair<std::string, Bytes>> Corpus() {
  // A whole IPv4/UDP datagram that the ICMP port-unreachable case below embeds after its four zero
  // bytes.
  const Bytes quoted = Ipv4(17, UdpMessage(5353, 33434), {.source = "10.0.0.2"});
  std::vector<std::pair<std::string, Bytes>> corpus = {
      {"TCP with options after IPv4 options",
       TcpDatagram({.flags = 0x18, .data_offset = 8}, Pattern(50), {.ihl = 6})},
      {"TCP data offset 0", TcpDatagram({.data_offset = 0}, Pattern(10))},
      {"TCP data offset 15, no data", TcpDatagram({.flags = 0x02, .data_offset = 15})},
      {"TCP Total Length beyond the bytes", TcpDatagram({}, Pattern(60), {.total_length = 1500})},
      {"TCP Total Length below its headers", TcpDatagram({}, Pattern(4), {.total_length = 30})},
      {"TCP Total Length 0", TcpDatagram({}, Pattern(4), {.total_length = 0})},
      {"UDP", UdpIpDatagram(1024, 53, Pattern(33))},
      {"UDP Total Length below its headers", UdpIpDatagram(1024, 53, {}, {.total_length = 26})},
      {"UDP after a 60-byte IPv4 header", UdpIpDatagram(1, 2, Pattern(3), {.ihl = 15})},
      {"ICMP echo", Ipv4(1, IcmpEcho(8, Pattern(32)))},
      {"ICMP port unreachable", Ipv4(1, IcmpMessage(3, 3, Concat({0, 0, 0, 0}, quoted)))},
      {"ICMP router solicitation", Ipv4(1, IcmpMessage(10, 0, {0, 0, 0, 0}))},
      {"ICMP router advertisement", Ipv4(1, IcmpMessage(9, 0, Pattern(12)))},
      {"ICMP Total Length 0", Ipv4(1, IcmpEcho(0, Pattern(4)), {.total_length = 0})},
      {"IGMP query", Ipv4(2, IgmpMessage(0x11, 100), {.ihl = 6})},
      {"IGMP v3 report", Ipv4(2, IgmpMessage(0x22, 0, {0, 0, 0, 1}, Pattern(8)))},
      {"IGMP Total Length 0", Ipv4(2, IgmpMessage(0x16, 0), {.total_length = 0})},
      {"protocol 89", Ipv4(89, Pattern(20), {.ihl = 15})},
      {"header length 0", Ipv4(6, TcpSegment({}), {.ihl = 0})},
      // The remaining shapes of the decoder tests.
      {"TCP data offset 4", TcpDatagram({.data_offset = 4}, Pattern(12))},
      {"TCP data offset 15 with data",
       TcpDatagram({.data_offset = 15}, Text("GET / HTTP/1.1\r\n"))},
      {"TCP data offset past Total Length",
       TcpDatagram({.data_offset = 15}, {}, {.total_length = 40})},
      {"TCP padding after Total Length", Concat(TcpDatagram({}, Text("ab")), Bytes(6, 0))},
      {"UDP length field too small", Ipv4(17, UdpMessage({.length = 8}, Pattern(30)))},
      {"UDP length field too large", Ipv4(17, UdpMessage({.length = 4000}, Pattern(30)))},
      {"UDP length field zero", Ipv4(17, UdpMessage({.length = 0}, Pattern(30)))},
      {"ICMP tail type, 11-byte message", Ipv4(1, IcmpMessage(200, 0, Pattern(7)))},
      {"ICMP tail type, 13-byte message", Ipv4(1, IcmpMessage(200, 0, Pattern(9)))},
      {"ICMP echo without data", Ipv4(1, IcmpEcho(0, {}))},
      {"ICMP echo, 7-byte message", Ipv4(1, IcmpEcho(8, {}), {.total_length = 27})},
      {"ICMP 4-byte message", Ipv4(1, IcmpMessage(9, 0))},
      {"ICMP padding after Total Length",
       Concat(Ipv4(1, IcmpEcho(8, Text("hi"))), Bytes(16, 0xEE))},
      {"ICMP after a 24-byte IPv4 header", Ipv4(1, IcmpEcho(0, Text("xyz")), {.ihl = 6})},
      {"IGMP v2 report", Ipv4(2, IgmpMessage(0x16, 0, {239, 1, 2, 3}))},
      {"IGMP v3 query with sources",
       Ipv4(2, IgmpMessage(0x11, 10, {0, 0, 0, 0}, {0, 0, 0, 1, 192, 168, 1, 7}))},
      {"IGMP 4-byte message", Ipv4(2, IgmpMessage(0x16, 0), {.total_length = 24})},
      {"IGMP 3-byte message", Ipv4(2, IgmpMessage(0x16, 0), {.total_length = 23})},
      {"header length 4, other protocol", Ipv4(89, TcpSegment({}), {.ihl = 4})},
      {"header length 1, UDP", Ipv4(17, UdpMessage(1, 2), {.ihl = 1})},
      {"60-byte header, nothing after it", Ipv4(89, {}, {.ihl = 15})},
  };
  // Every ICMP and IGMP type: the payload offset and the info text depend on
  // the type and code, so each takes its own path through its decoder.
  for (int type = 0; type < 256; ++type) {
    const auto t = static_cast<std::uint8_t>(type);
    corpus.push_back(
        {"ICMP type " + std::to_string(type),
         Ipv4(1, IcmpMessage(t, static_cast<std::uint8_t>(type % 7), Pattern(28, 4)))});
    corpus.push_back({"IGMP type " + std::to_string(type), Ipv4(2, IgmpMessage(t, 100))});
  }
  return corpus;
}

// Builds the IPv6 datagrams for the sweep: the crafted chains first, then one ICMPv6 message (next
// header 58) for each of the 256 type values.
std::vector<std::pair<std::string, Bytes>> Ipv6Corpus() {
  const Bytes dns = UdpMessage(1024, 53, Pattern(20));
  // Chains Hop-by-Hop, Destination Options (60), Routing (43), Fragment (44) and Authentication
  // (51) headers, each naming the next one, with the last naming UDP (17). Ipv6(0, ...) therefore
  // starts the chain at Hop-by-Hop.
  const Bytes all_five =
      Concat(Concat(Concat(OptionsHeader(60, {0x05, 2, 0, 0}), OptionsHeader(43, Pattern(13))),
                    Concat(RoutingHeader(44), FragmentHeader(51))),
             AuthenticationHeader(17, 16));
  Bytes seventeen = dns;
  // The chain is built from the inside out. The first header prepended names UDP and sits next to
  // the dns bytes; each later one names 60. The result is 17 Destination Options headers in a row.
  for (int i = 0; i < 17; ++i) seventeen = Concat(OptionsHeader(i == 0 ? 17 : 60), seventeen);
  std::vector<std::pair<std::string, Bytes>> corpus = {
      {"IPv6 UDP", Ipv6(17, dns)},
      {"IPv6 TCP with options",
       Ipv6(6, TcpSegment({.flags = 0x18, .data_offset = 8}, Pattern(50)))},
      {"IPv6 TCP data offset 15, no data", Ipv6(6, TcpSegment({.data_offset = 15}))},
      {"IPv6 UDP after all five extension headers", Ipv6(0, Concat(all_five, dns))},
      {"IPv6 Payload Length beyond the bytes", Ipv6(17, dns, {.payload_length = 1400})},
      {"IPv6 Payload Length below the UDP header", Ipv6(17, dns, {.payload_length = 6})},
      {"IPv6 Payload Length 0, No Next Header", Ipv6(59, Pattern(8), {.payload_length = 0})},
      {"IPv6 jumbogram",
       Ipv6(0, Concat(OptionsHeader(17, JumboOption(100000)), dns), {.payload_length = 0})},
      {"IPv6 jumbogram with a Payload Length",
       Ipv6(0, Concat(OptionsHeader(17, JumboOption(100000)), dns))},
      {"IPv6 Hop-by-Hop option running past its header",
       Ipv6(0, Concat(Bytes{17, 0, 1, 9, 0, 0, 0, 0}, dns))},
      {"IPv6 later fragment", Ipv6(44, Concat(FragmentHeader(6, 100, true), Pattern(40)))},
      {"IPv6 seventeen extension headers", Ipv6(60, seventeen)},
      {"IPv6 Authentication header with a long ICV",
       Ipv6(51, Concat(AuthenticationHeader(58, 64), IcmpEcho(128, Pattern(8))))},
      {"IPv6 ICMPv6 echo after padding", Concat(Ipv6(58, IcmpEcho(129, Text("hi"))), Bytes(9))},
      {"IPv6 embedded IPv4 addresses",
       Ipv6(17, dns, {.source = "::ffff:192.0.2.1", .destination = "::1.2.3.4"})},
  };
  for (int type = 0; type < 256; ++type) {
    corpus.push_back({"ICMPv6 type " + std::to_string(type),
                      Ipv6(58, IcmpMessage(static_cast<std::uint8_t>(type),
                                           static_cast<std::uint8_t>(type % 5), Pattern(28, 4)))});
  }
  return corpus;
}

// Every prefix of every datagram: shorter than the fixed header is always
// malformed, and a stored cut row is the whole row with a shorter payload.
void SweepEveryPrefix(const std::vector<std::pair<std::string, Bytes>>& corpus,
                      std::size_t fixed_header) {
  for (const auto& [name, datagram] : corpus) {
    // The uncut decode is the reference. When it is empty, the whole datagram was dropped, so no
    // prefix of it may be stored.
    const auto whole = Decoded(datagram);
    for (std::size_t n = 0; n <= datagram.size(); ++n) {
      // Names the datagram and the cut length, so a failure points at the exact prefix.
      SCOPED_TRACE(name + ", " + std::to_string(n) + " of " + std::to_string(datagram.size()) +
                   " bytes");
      Harness h;
      // Feed hands the pipeline only the first n bytes. Any read past them is an overrun that
      // AddressSanitizer reports, even when the outcome is Malformed.
      const PacketOutcome outcome = h.Feed(datagram, n);
      if (n < fixed_header) {
        EXPECT_EQ(outcome, PacketOutcome::Malformed);
      }
      // Filtered and malformed prefixes pass as long as nothing was read out of bounds. Only
      // stored rows are compared with the whole decode.
      if (outcome != PacketOutcome::Stored) continue;
      ASSERT_TRUE(whole) << "stored when cut but dropped when whole";
      const Row cut = *h.Last();
      EXPECT_EQ(cut.protocol, whole->protocol);
      EXPECT_EQ(cut.info, whole->info);
      // The length must match the whole decode, so the recorded length does not come from the
      // captured byte count.
      EXPECT_EQ(cut.length, whole->length);
      EXPECT_EQ(cut.source, whole->source);
      EXPECT_EQ(cut.destination, whole->destination);
      ASSERT_LE(cut.payload.size(), whole->payload.size());
      // At least the fixed header precedes the payload, so the payload is always shorter than the
      // captured bytes. For example, a 20-byte IPv4 cut cannot carry a 20-byte payload.
      EXPECT_LT(cut.payload.size(), n);
      // The cut payload must be a prefix of the whole payload, not bytes taken from somewhere
      // else.
      EXPECT_TRUE(std::equal(cut.payload.begin(), cut.payload.end(), whole->payload.begin()));
    }
  }
}

TEST(TruncationSweep, ACutDatagramDecodesLikeTheWholeOneOrIsDropped) {
  // 20 bytes is the shortest IPv4 header, so every prefix below it must come out Malformed.
  SweepEveryPrefix(Corpus(), 20);
}

TEST(TruncationSweep, ACutIpv6DatagramDecodesLikeTheWholeOneOrIsDropped) {
  // 40 bytes is the fixed IPv6 header.
  SweepEveryPrefix(Ipv6Corpus(), 40);
}

TEST(TruncationSweep, RandomBytesUnderEveryFilterCombinationNeverBreakThePipeline) {
  // The fixed seed makes every run replay the same 20000 datagrams, so a failure can be
  // reproduced.
  std::mt19937 rng(20240611);
  auto byte = [&rng] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  PacketList list;
  FilterSettings filters;
  // The IP and port filters get fixed values. Each round only switches them on, off or to exclude.
  filters.IPAddress = inet_addr("10.0.0.1");
  filters.TCPPort = 80;
  filters.UDPPort = 53;
  std::uint64_t stored = 0;
  // The callback counts the rows stored, which are checked against the pipeline's own counter at
  // the end.
  PacketPipeline pipeline(list, filters, [&stored](std::int32_t) { ++stored; });

  constexpr int kRounds = 20000;
  for (int i = 0; i < kRounds; ++i) {
    // The bits of one random word pick the filter switches, the header shape and whether Total
    // Length is set. All of these vary independently from round to round.
    const std::uint32_t sel = rng();
    filters.ProtocolOther = sel & 1;
    filters.TCPPortEnabled = sel & 2;
    filters.TCPPortExclude = sel & 4;
    filters.UDPPortEnabled = sel & 8;
    filters.UDPPortExclude = sel & 16;
    // Needing two bits turns the address filter on in only about a quarter of the rounds. This
    // keeps it from dropping most datagrams before they reach the decoders.
    filters.IPAddressEnabled = (sel & 32) && (sel & 128);
    filters.IPAddressExclude = sel & 64;

    // Sizes from 0 to 129 bytes, including datagrams shorter than any header.
    Bytes d(rng() % 130);
    for (auto& b : d) b = byte();
    // Mostly plausible headers, so the decoders get to run.
    if (d.size() >= 20 && (sel & 0x300) != 0) {
      const std::uint8_t ihl_choices[] = {0x45, 0x46, 0x4F, 0x44, 0x40};
      // Each choice is version 4 with a header length of 5, 6, 15, 4 or 0 words. That is 20, 24 or
      // 60 bytes, or one of the two lengths below the minimum.
      d[0] = ihl_choices[(sel >> 10) % 5];
      const std::uint8_t protocols[] = {1, 2, 6, 17, 89};
      // Byte 9 is the IPv4 protocol field: ICMP, IGMP, TCP, UDP or another number.
      d[9] = protocols[(sel >> 13) % 5];
      // In half of these rounds, Total Length (bytes 2 and 3) equals the buffer size. In the
      // others it stays random.
      if (sel & 0x10000) PutBe16(d, 2, static_cast<std::uint32_t>(d.size()));
    }
    const PacketOutcome outcome = pipeline.ProcessPacket(
        d.empty() ? nullptr : d.data(), d.size(), {byte(), static_cast<std::int32_t>(rng())});
    if (outcome == PacketOutcome::Stored) {
      auto locked = list.LockList();
      const listview_data* r = locked.Get(locked.Count() - 1);
      ASSERT_NE(r, nullptr);
      // The stored payload must be strictly shorter than the datagram, since a header always
      // precedes it.
      ASSERT_LT(static_cast<std::size_t>(r->Data().GetDataLength()), d.size());
    }
  }
  const PipelineCounters& c = pipeline.Counters();
  EXPECT_EQ(c.received, static_cast<std::uint64_t>(kRounds));
  // Each datagram ends in exactly one of the three outcomes.
  EXPECT_EQ(c.stored + c.filtered + c.malformed, c.received);
  EXPECT_EQ(c.stored, stored);
  EXPECT_GT(c.stored, 1000u);  // the generator does reach the decoders
}

TEST(TruncationSweep, RandomIpv6HeaderChainsNeverBreakThePipeline) {
  std::mt19937 rng(6);
  auto byte = [&rng] { return static_cast<std::uint8_t>(rng() & 0xFF); };
  // Hop-by-Hop (0) and Destination Options (60) appear twice, so chains of them are more likely.
  // Next headers 6, 17, 58 and 59 end the chain.
  const std::uint8_t kinds[] = {0, 43, 44, 51, 60, 0, 60, 6, 17, 58, 59};
  PacketList list;
  FilterSettings filters;
  PacketPipeline pipeline(list, filters);

  constexpr int kRounds = 20000;
  for (int i = 0; i < kRounds; ++i) {
    // A chain of extension headers of every kind with small random length
    // fields and contents (now and then a jumbo option), then the upper
    // layer's bytes, under a Payload Length that is right, 0 or random.
    std::uint8_t next = kinds[rng() % std::size(kinds)];
    const std::uint8_t first = next;
    Bytes chain;
    // The chain ends at an upper layer or No Next Header, or after 20 headers. Hop-by-Hop may also
    // show up after the first position.
    for (int n = 0; n < 20 && next != 6 && next != 17 && next != 58 && next != 59; ++n) {
      const std::uint8_t field = static_cast<std::uint8_t>(rng() % 4);
      // A Fragment header is always 8 bytes. Authentication counts 4-byte words plus 2, and the
      // others count 8-byte units plus 1. For field 3 that gives 20 bytes for Authentication and
      // 32 for the others.
      const std::size_t size = next == 44 ? 8 : next == 51 ? (field + 2u) * 4 : (field + 1u) * 8;
      Bytes header(size);
      for (auto& b : header) b = byte();
      const std::uint8_t following = kinds[rng() % std::size(kinds)];
      header[0] = following;
      header[1] = field;
      // In half of the Hop-by-Hop headers, a jumbo option with a random length is written right
      // after the next-header and length bytes.
      if (next == 0 && size >= 8 && rng() % 2) {
        const Bytes jumbo = JumboOption(static_cast<std::uint32_t>(rng()));
        std::copy(jumbo.begin(), jumbo.end(), header.begin() + 2);
      }
      if (next == 44 && rng() % 2) header[2] = header[3] = 0;  // a first fragment
      chain = Concat(std::move(chain), header);
      next = following;
    }
    Bytes upper(rng() % 60);
    for (auto& b : upper) b = byte();
    const std::size_t body = chain.size() + upper.size();
    const std::uint32_t choice = rng() % 3;
    // The Payload Length is one of three: it matches the body, it is 0 (the jumbogram form) or it
    // is random.
    const Bytes d = Ipv6(first, Concat(chain, upper),
                         {.payload_length = choice == 0   ? static_cast<std::uint32_t>(body)
                                            : choice == 1 ? 0u
                                                          : static_cast<std::uint32_t>(rng())});
    // A quarter of the rounds are cut to a random length from 0 to the whole size.
    const std::size_t n = rng() % 4 == 0 ? rng() % (d.size() + 1) : d.size();
    // A copy of exactly n bytes, so AddressSanitizer flags any read past the cut.
    const Bytes exact(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
    if (pipeline.ProcessPacket(exact.empty() ? nullptr : exact.data(), exact.size(), {}) ==
        PacketOutcome::Stored) {
      auto locked = list.LockList();
      const listview_data* r = locked.Get(locked.Count() - 1);
      ASSERT_NE(r, nullptr);
      ASSERT_LT(static_cast<std::size_t>(r->Data().GetDataLength()), n);
      // The recorded length covers at least the fixed IPv6 header.
      ASSERT_GE(r->Length(), 40);
    }
  }
  const PipelineCounters& c = pipeline.Counters();
  EXPECT_EQ(c.stored + c.filtered + c.malformed, c.received);
  EXPECT_GT(c.stored, 2000u);  // the generator does reach the decoders
}

}  // namespace
}  // namespace lumacap
