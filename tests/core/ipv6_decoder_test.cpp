/*
 * Checks the IPv6 side of the decoder. It covers address text, the length column, walking
 * extension headers to TCP, UDP or ICMPv6, the Jumbo Payload option, later fragments, filters and
 * the IP version check. Datagrams come from the fixtures builders. Most tests compare a decoded
 * row, while Harness().Feed, with an optional captured byte count, reports whether a packet is
 * malformed, stored or filtered.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

// Next Header numbers used below: the extension header kinds, No Next Header, and the upper-layer
// protocols.
constexpr std::uint8_t kHopByHop = 0, kRouting = 43, kFragment = 44, kAuth = 51, kDestOpts = 60,
                       kNoNext = 59, kTcp = 6, kUdp = 17, kIcmpv6 = 58;

// UDP from port 1024 to 53 with 20 bytes of data: 8 header bytes plus 20 is 28 in all, and the
// info text is 1024 > 53.
const Bytes kDns = UdpMessage(1024, 53, Pattern(20));

// Sources are written in long, compressed, upper-case and dotted-quad forms and must come back in
// one form. That form uses lower-case hex with leading zeros dropped, shortens the first of the
// longest zero runs to ::, and leaves a single zero group alone. The cases expect dotted-quad
// output after the ::ffff: and :: prefixes, but not for an address of all ones.
TEST(Ipv6Decoder, AddressesInTheirShortestForm) {
  const struct {
    const char* written;
    const char* shown;
  } cases[] = {
      {"2001:0db8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
      {"::1", "::1"},
      {"::", "::"},
      {"1::", "1::"},
      {"fe80::1ff:fe23:4567:890a", "fe80::1ff:fe23:4567:890a"},
      {"ff02::1:ff00:1", "ff02::1:ff00:1"},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},           // the longest run
      {"ABCD:EF01:2345:6789:ABCD:EF01:2345:6789", "abcd:ef01:2345:6789:abcd:ef01:2345:6789"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::ffff:0:0", "::ffff:0.0.0.0"},
      {"::1.2.3.4", "::1.2.3.4"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const auto row = Decoded(Ipv6(kUdp, kDns, {.source = c.written, .destination = "::1"}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->source, c.shown);
    EXPECT_EQ(row->destination, "::1");
  }
}

// The length column is 40 plus Payload Length even when fewer bytes were captured: 1400 gives 1440
// and 65535 gives 65575. With No Next Header, bytes past the fixed header still count, so 10 of
// them give 50.
TEST(Ipv6Decoder, LengthIsTheStatedLengthWithItsExtensionHeaders) {
  const struct {
    const char* name;
    Bytes datagram;
    std::int32_t length;
  } cases[] = {
      {"UDP", Ipv6(kUdp, kDns), 40 + 28},
      {"UDP after Hop-by-Hop", Ipv6(kHopByHop, Concat(OptionsHeader(kUdp), kDns)), 40 + 8 + 28},
      {"UDP after an Authentication header", Ipv6(kAuth, Concat(AuthenticationHeader(kUdp), kDns)),
       40 + 24 + 28},
      {"Payload Length beyond the captured bytes", Ipv6(kUdp, kDns, {.payload_length = 1400}),
       1440},
      {"Payload Length 65535", Ipv6(kUdp, kDns, {.payload_length = 65535}), 65575},
      {"Payload Length 0, No Next Header", Ipv6(kNoNext, {}, {.payload_length = 0}), 40},
      {"No Next Header with trailing bytes", Ipv6(kNoNext, Pattern(10)), 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = Decoded(c.datagram);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->length, c.length);
  }
}

TEST(Ipv6Decoder, EveryExtensionHeaderKindLeadsToTheUpperLayer) {
  const struct {
    const char* name;
    std::uint8_t first;
    Bytes headers;
  } cases[] = {
      {"Hop-by-Hop", kHopByHop, OptionsHeader(kUdp, {0x05, 2, 0, 0})},  // router alert
      {"Routing", kRouting, RoutingHeader(kUdp)},
      {"first fragment", kFragment, FragmentHeader(kUdp, 0, true)},
      {"Destination Options", kDestOpts, OptionsHeader(kUdp, Pattern(13))},
      {"Authentication", kAuth, AuthenticationHeader(kUdp, 16)},
      {"all five", kHopByHop,
       Concat(Concat(Concat(OptionsHeader(kDestOpts), OptionsHeader(kRouting, Pattern(30))),
                     Concat(RoutingHeader(kFragment), FragmentHeader(kAuth))),
              AuthenticationHeader(kUdp))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes datagram = Ipv6(c.first, Concat(c.headers, kDns));
    const auto row = Decoded(datagram);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "UDP");
    EXPECT_EQ(row->info, "1024 > 53");
    EXPECT_EQ(row->payload, Pattern(20));
    EXPECT_EQ(row->length, static_cast<std::int32_t>(datagram.size()));
    // Any extension header cut short is malformed, as is the fixed header.
    for (std::size_t n : {std::size_t{0}, std::size_t{39}, 40 + c.headers.size() - 1}) {
      EXPECT_EQ(Harness().Feed(datagram, n), PacketOutcome::Malformed) << n << " bytes";
    }
  }
}

TEST(Ipv6Decoder, TheWalkFollowsEveryExtensionHeaderThatWasReceived) {
  // 17 headers of padding once hid a datagram from the list; 1015 fill all
  // but 4 of the 8192 bytes a capture keeps.
  for (int count : {16, 17, 1015}) {
    SCOPED_TRACE(count);
    // With 1015 headers, 8120 bytes of chain plus the 40-byte fixed header and the 28-byte UDP
    // message make 8188.
    Bytes chain;
    for (int i = 0; i < count; ++i) chain = Concat(std::move(chain), OptionsHeader(kDestOpts));
    // Each OptionsHeader(kDestOpts) is 8 bytes that point to another Destination Options header.
    // Overwriting the first byte of the last one makes it point to UDP.
    chain[8 * (count - 1)] = kUdp;
    const Bytes datagram = Ipv6(kDestOpts, Concat(chain, kDns));
    const auto row = Decoded(datagram);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->info, "1024 > 53");
    EXPECT_EQ(row->payload, Pattern(20));
    EXPECT_EQ(row->length, static_cast<std::int32_t>(datagram.size()));
    // The last header not received whole is still malformed.
    EXPECT_EQ(Harness().Feed(datagram, 40 + chain.size() - 1), PacketOutcome::Malformed);
  }
}

TEST(Ipv6Decoder, LengthsThatContradictTheHeadersAreMalformed) {
  // Each stated length is shorter than the headers need: 7 cannot hold the 8-byte UDP header, 19
  // cannot hold a 20-byte TCP header, and 16 cannot hold a Destination Options header with 20
  // option bytes.
  const struct {
    const char* name;
    Bytes datagram;
  } cases[] = {
      {"Payload Length 0 before UDP", Ipv6(kUdp, kDns, {.payload_length = 0})},
      {"Payload Length 0 before TCP", Ipv6(kTcp, TcpSegment({}), {.payload_length = 0})},
      // A data offset of 0 asks for no header bytes, but the ports and flags
      // must still lie within the datagram.
      {"Payload Length 0 before zero bytes", Ipv6(kTcp, Bytes(20, 0), {.payload_length = 0})},
      {"TCP header past the Payload Length, data offset 0",
       Ipv6(kTcp, TcpSegment({.data_offset = 0}), {.payload_length = 19})},
      {"Payload Length 0 before ICMPv6", Ipv6(kIcmpv6, IcmpEcho(128, {}), {.payload_length = 0})},
      {"Payload Length 0 before an extension header",
       Ipv6(kHopByHop, Concat(OptionsHeader(kNoNext), kDns), {.payload_length = 0})},
      {"extension headers past the Payload Length",
       Ipv6(kDestOpts, Concat(OptionsHeader(kNoNext, Pattern(20)), kDns), {.payload_length = 16})},
      {"UDP header past the Payload Length", Ipv6(kUdp, kDns, {.payload_length = 7})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Harness().Feed(c.datagram), PacketOutcome::Malformed) << c.name;
  }
}

TEST(Ipv6Decoder, JumbogramLengthComesFromItsOption) {
  // Builds a Hop-by-Hop header whose Jumbo Payload option states the length, with Payload Length 0
  // unless stated is given; after places more bytes between that header and UDP.
  const auto jumbo = [](std::uint32_t length, const Bytes& after = {}, std::uint32_t stated = 0) {
    return Ipv6(kHopByHop, Concat(Concat(OptionsHeader(kUdp, JumboOption(length)), after), kDns),
                {.payload_length = stated});
  };
  const auto row = Decoded(jumbo(70000));
  ASSERT_TRUE(row);
  // 70000 payload bytes plus the 40-byte fixed header.
  EXPECT_EQ(row->length, 70040);
  EXPECT_EQ(row->info, "1024 > 53");
  EXPECT_EQ(row->payload, Pattern(20));  // cut to what was captured

  // Beyond what the column holds: shown as the most it can hold.
  const auto huge = Decoded(jumbo(0xFFFFFFFF));
  ASSERT_TRUE(huge);
  // 0xFFFFFFFF plus 40 does not fit an int32, so the column shows its maximum.
  EXPECT_EQ(huge->length, std::numeric_limits<std::int32_t>::max());

  Bytes bad_option_length = jumbo(70000);
  // Byte 3 of the Hop-by-Hop header is the option length, after the next header, header length and
  // option type bytes.
  bad_option_length[40 + 3] = 3;
  // A jumbogram needs Payload Length 0, a stated length above 65535, an option length of 4 and no
  // Fragment header; breaking any one of these makes it malformed.
  const struct {
    const char* name;
    Bytes datagram;
  } malformed[] = {
      {"with a Payload Length", jumbo(70000, {}, 60)},
      {"of no more than 65535 bytes", jumbo(65535)},
      {"option length not 4", bad_option_length},
      {"with a Fragment header",
       Ipv6(
           kHopByHop,
           Concat(Concat(OptionsHeader(kFragment, JumboOption(70000)), FragmentHeader(kUdp)), kDns),
           {.payload_length = 0})},
  };
  for (const auto& c : malformed) {
    EXPECT_EQ(Harness().Feed(c.datagram), PacketOutcome::Malformed) << c.name;
  }
  // A jumbo option outside the first Hop-by-Hop header states nothing.
  EXPECT_EQ(Harness().Feed(Ipv6(kDestOpts, Concat(OptionsHeader(kUdp, JumboOption(70000)), kDns),
                                {.payload_length = 0})),
            PacketOutcome::Malformed);
}

// A fragment at offset 185 carries no upper-layer header, so only the protocol is named, an
// unknown Next Header as its number in parentheses. The length still counts the 8-byte Fragment
// header and 64 data bytes, 112 in all.
TEST(Ipv6Decoder, ALaterFragmentShowsItsProtocolWithoutInfoOrPayload) {
  const Bytes middle = Pattern(64);
  const struct {
    std::uint8_t next;
    const char* protocol;
  } cases[] = {{kTcp, "TCP"}, {kUdp, "UDP"}, {kIcmpv6, "ICMPv6"}, {kDestOpts, "(60)"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.protocol);
    const auto row = Decoded(Ipv6(kFragment, Concat(FragmentHeader(c.next, 185, false), middle)));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, c.protocol);
    EXPECT_EQ(row->info, "");
    EXPECT_TRUE(row->payload.empty());
    EXPECT_EQ(row->length, 40 + 8 + 64);
  }
}

// The same TCP segments and UDP message inside IPv4 and IPv6 must give equal info and payload,
// including a TCP data offset of 0.
TEST(Ipv6Decoder, TcpAndUdpRowsMatchTheirIpv4Rows) {
  const Bytes segments[] = {
      TcpSegment({.flags = 0x18, .data_offset = 8}, Text("GET / HTTP/1.1\r\n")),
      TcpSegment({.source_port = 443, .destination_port = 51000, .flags = 0x12}),
      TcpSegment({.data_offset = 0}, Pattern(10)),
  };
  for (const Bytes& segment : segments) {
    const auto v4 = Decoded(Ipv4(kTcp, segment));
    const auto v6 = Decoded(Ipv6(kTcp, segment));
    ASSERT_TRUE(v4 && v6);
    EXPECT_EQ(v6->protocol, "TCP");
    EXPECT_EQ(v6->info, v4->info);
    EXPECT_EQ(v6->payload, v4->payload);
  }
  const auto v4 = Decoded(Ipv4(kUdp, kDns));
  const auto v6 = Decoded(Ipv6(kRouting, Concat(RoutingHeader(kUdp), kDns)));
  ASSERT_TRUE(v4 && v6);
  EXPECT_EQ(v6->info, v4->info);
  EXPECT_EQ(v6->payload, v4->payload);
  // Padding after the stated length is not payload.
  const auto padded = Decoded(Concat(Ipv6(kUdp, kDns), Bytes(12, 0xEE)));
  ASSERT_TRUE(padded);
  EXPECT_EQ(padded->payload, Pattern(20));
}

TEST(Ipv6Decoder, FilterRules) {
  const Bytes udp = Ipv6(kUdp, kDns);
  const Bytes icmpv6 = Ipv6(kIcmpv6, IcmpEcho(128, {}));
  const Bytes mld = Ipv6(kHopByHop, Concat(OptionsHeader(kIcmpv6), IcmpMessage(143, 0, Bytes(4))));
  const Bytes igmp_number = Ipv6(2, Pattern(8));
  const Bytes no_next = Ipv6(kNoNext, {});
  const Bytes later_tcp = Ipv6(kFragment, Concat(FragmentHeader(kTcp, 1, false), Pattern(8)));
  const Bytes later_udp = Ipv6(kFragment, Concat(FragmentHeader(kUdp, 1, false), Pattern(8)));
  // Starts from default FilterSettings and applies one change, so each row differs from the
  // defaults only as its lambda says.
  const auto with = [](auto change) {
    FilterSettings f;
    change(f);
    return f;
  };
  // The address filter never matches IPv6: include drops every IPv6 row and exclude keeps it.
  // ICMPv6, including MLD behind Hop-by-Hop, falls under the ICMP switch, and Next Header 2 falls
  // under Other rather than IGMP. A later fragment has no ports, so it fails a port include and
  // passes a port exclude, but only for its own protocol.
  const struct {
    const char* name;
    FilterSettings filters;
    // A reference is enough, since the datagrams above live until the end of the test.
    const Bytes& datagram;
    bool stored;
  } cases[] = {
      {"address include lets no IPv6 row through",
       with([](FilterSettings& f) { f.IPAddressEnabled = true; }), udp, false},
      {"address include of 0.0.0.0 neither",
       with([](FilterSettings& f) { f.IPAddressEnabled = true; }), no_next, false},
      {"address exclude lets every IPv6 row through",
       with([](FilterSettings& f) { f.IPAddressEnabled = f.IPAddressExclude = true; }), udp, true},
      {"ICMP switch off drops ICMPv6", with([](FilterSettings& f) { f.ProtocolICMP = false; }),
       icmpv6, false},
      {"ICMP switch off drops MLD", with([](FilterSettings& f) { f.ProtocolICMP = false; }), mld,
       false},
      {"IGMP switch governs no IPv6 row", with([](FilterSettings& f) { f.ProtocolIGMP = false; }),
       igmp_number, true},
      {"Other switch off drops Next Header 2",
       with([](FilterSettings& f) { f.ProtocolOther = false; }), igmp_number, false},
      {"Other switch off drops No Next Header",
       with([](FilterSettings& f) { f.ProtocolOther = false; }), no_next, false},
      {"UDP switch off", with([](FilterSettings& f) { f.ProtocolUDP = false; }), udp, false},
      {"UDP port include matching", with([](FilterSettings& f) {
         f.UDPPortEnabled = true;
         f.UDPPort = 53;
       }),
       udp, true},
      {"UDP port include not matching", with([](FilterSettings& f) {
         f.UDPPortEnabled = true;
         f.UDPPort = 54;
       }),
       udp, false},
      {"UDP port exclude matching", with([](FilterSettings& f) {
         f.UDPPortEnabled = f.UDPPortExclude = true;
         f.UDPPort = 53;
       }),
       udp, false},
      {"later TCP fragment under a TCP port include", with([](FilterSettings& f) {
         f.TCPPortEnabled = true;
         f.TCPPort = 0;
       }),
       later_tcp, false},
      {"later TCP fragment under a TCP port exclude",
       with([](FilterSettings& f) { f.TCPPortEnabled = f.TCPPortExclude = true; }), later_tcp,
       true},
      {"later UDP fragment under a TCP port include",
       with([](FilterSettings& f) { f.TCPPortEnabled = true; }), later_udp, true},
      {"later UDP fragment under a UDP port include",
       with([](FilterSettings& f) { f.UDPPortEnabled = true; }), later_udp, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(c.filters);
    EXPECT_EQ(h.Feed(c.datagram), c.stored ? PacketOutcome::Stored : PacketOutcome::Filtered);
  }
  // An unnamed Next Header shows as its number in parentheses, with no info or payload.
  const auto other = Decoded(igmp_number);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->protocol, "(2)");
  EXPECT_EQ(other->info, "");
  EXPECT_TRUE(other->payload.empty());
}

TEST(Ipv6Decoder, TheLinkLayerVersionMustMatchTheHeader) {
  const Bytes v6 = Ipv6(kUdp, kDns);
  const Bytes v4 = Ipv4(kUdp, kDns);
  const struct {
    const Bytes& datagram;
    IpVersion link;
    PacketOutcome outcome;
  } cases[] = {
      {v6, IpVersion::V6, PacketOutcome::Stored},
      {v4, IpVersion::V4, PacketOutcome::Stored},
      {v6, IpVersion::V4, PacketOutcome::Malformed},
      {v4, IpVersion::V6, PacketOutcome::Malformed},
  };
  for (const auto& c : cases) {
    Harness h;
    // The four-argument form takes the version from the link layer. A mismatch with the header is
    // malformed but still counted as received.
    EXPECT_EQ(h.pipeline.ProcessPacket(c.datagram.data(), c.datagram.size(), kWhen, c.link),
              c.outcome);
    EXPECT_EQ(h.pipeline.Counters().received, 1u);
  }
  // The 3-argument form reads the nibble: 6 is IPv6, anything else goes the
  // IPv4 way as it always did.
  Bytes five = v4;
  // Version nibble 5 with IHL 5; the row still carries the IPv4 source address.
  five[0] = 0x55;
  const auto row = Decoded(five);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->source, "10.0.0.1");
}

}  // namespace
}  // namespace lumacap
