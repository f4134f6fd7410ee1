/*
 * Checks how the decoder turns ICMPv6 messages carried in IPv6 with Next Header 58 into rows. The
 * first test walks a table of type and code pairs. For each pair it wraps one 32-byte message and
 * checks the protocol column, the info text and which slice of the message becomes the payload.
 * The second test hands edge-case datagrams to ExpectPayloads: datagrams cut short by captured
 * bytes or by Payload Length, or padded past it. ExpectPayloads then checks whether a row comes
 * out and what its payload holds.
 */
#include <gtest/gtest.h>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

// Where the expected payload begins. Echo starts after the 8 bytes of type, code, checksum,
// identifier and sequence, Body after the 4-byte type, code and checksum, and Empty means the type
// carries no payload.
enum class Payload { Echo, Body, Empty };

// One row of kInfoCases: the type and code to send, the exact info text expected, and the payload
// rule for that type.
struct InfoCase {
  int type;
  int code;
  const char* info;
  Payload payload;
};

// Every named type, the codes of the three code tables plus codes past their
// end, and a spread of types without a name.
const InfoCase kInfoCases[] = {
    {1, 0, "Type=1 Code=0 (destination unreachable - no route to destination)", Payload::Empty},
    {1, 1,
     "Type=1 Code=1 (destination unreachable - communication with destination administratively "
     "prohibited)",
     Payload::Empty},
    {1, 2, "Type=1 Code=2 (destination unreachable - beyond scope of source address)",
     Payload::Empty},
    {1, 3, "Type=1 Code=3 (destination unreachable - address unreachable)", Payload::Empty},
    {1, 4, "Type=1 Code=4 (destination unreachable - port unreachable)", Payload::Empty},
    {1, 5, "Type=1 Code=5 (destination unreachable - source address failed ingress/egress policy)",
     Payload::Empty},
    {1, 6, "Type=1 Code=6 (destination unreachable - reject route to destination)", Payload::Empty},
    {1, 7, "Type=1 Code=7 (destination unreachable - ?\?\?)", Payload::Empty},
    {2, 0, "Type=2 Code=0 (packet too big)", Payload::Empty},
    {3, 0, "Type=3 Code=0 (time exceeded - hop limit exceeded in transit)", Payload::Empty},
    {3, 1, "Type=3 Code=1 (time exceeded - fragment reassembly time exceeded)", Payload::Empty},
    {3, 2, "Type=3 Code=2 (time exceeded - ?\?\?)", Payload::Empty},
    {4, 0, "Type=4 Code=0 (parameter problem - erroneous header field encountered)",
     Payload::Empty},
    {4, 1, "Type=4 Code=1 (parameter problem - unrecognized Next Header type encountered)",
     Payload::Empty},
    {4, 2, "Type=4 Code=2 (parameter problem - unrecognized IPv6 option encountered)",
     Payload::Empty},
    {4, 255, "Type=4 Code=255 (parameter problem - ?\?\?)", Payload::Empty},
    {128, 0, "Type=128 Code=0 (echo request)", Payload::Echo},
    {129, 0, "Type=129 Code=0 (echo reply)", Payload::Echo},
    {129, 9, "Type=129 Code=9 (echo reply)", Payload::Echo},
    {130, 0, "Type=130 Code=0 (multicast listener query)", Payload::Empty},
    {131, 0, "Type=131 Code=0 (multicast listener report)", Payload::Empty},
    {132, 0, "Type=132 Code=0 (multicast listener done)", Payload::Empty},
    {133, 0, "Type=133 Code=0 (router solicitation)", Payload::Empty},
    {134, 0, "Type=134 Code=0 (router advertisement)", Payload::Empty},
    {135, 0, "Type=135 Code=0 (neighbor solicitation)", Payload::Empty},
    {136, 0, "Type=136 Code=0 (neighbor advertisement)", Payload::Empty},
    {137, 0, "Type=137 Code=0 (redirect)", Payload::Empty},
    {143, 0, "Type=143 Code=0 (version 2 multicast listener report)", Payload::Empty},
    {0, 0, "Type=0 Code=0", Payload::Body},
    {8, 0, "Type=8 Code=0", Payload::Body},  // IPv4's echo request is not one here
    {127, 0, "Type=127 Code=0", Payload::Body},
    {138, 0, "Type=138 Code=0", Payload::Body},
    {142, 0, "Type=142 Code=0", Payload::Body},
    {255, 255, "Type=255 Code=255", Payload::Body},
};

TEST(Icmpv6Decoder, InfoTextAndPayloadRuleOfEveryType) {
  for (const InfoCase& c : kInfoCases) {
    SCOPED_TRACE(c.info);
    // 4 header bytes and 28 counting bytes: the payload's first byte tells
    // at which offset it was taken.
    const Bytes message = IcmpMessage(static_cast<std::uint8_t>(c.type),
                                      static_cast<std::uint8_t>(c.code), Pattern(28, 4));
    // Next Header 58 marks ICMPv6, so the message sits straight after the 40-byte fixed header
    // with no extension headers between.
    const auto row = Decoded(Ipv6(58, message));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "ICMPv6");
    EXPECT_EQ(row->info, c.info);
    // The length column counts the whole datagram: 40 fixed header bytes plus 4 message header
    // bytes and 28 pattern bytes, 72 in all.
    EXPECT_EQ(row->length, 40 + 32);
    switch (c.payload) {
      case Payload::Echo:
        // An echo also leaves out the identifier and sequence, so the payload is the last 24
        // pattern bytes, and the first of them holds 8.
        EXPECT_EQ(row->payload, Pattern(24, 8));
        break;
      case Payload::Body:
        EXPECT_EQ(row->payload, Pattern(28, 4));
        break;
      case Payload::Empty:
        EXPECT_TRUE(row->payload.empty());
        break;
    }
  }
}

// Each row gives a name, the datagram, a captured-byte count or {} for all of it, whether a row is
// expected, and the payload expected. For example, 40 + 8 + 5 captured bytes leave 5 bytes of echo
// data, while 41 bytes hold only the type, so no row comes out.
TEST(Icmpv6Decoder, PayloadFollowsPayloadLengthAndCapturedBytes) {
  const PayloadCase cases[] = {
      {"ping after a Destination Options header",
       Ipv6(60, Concat(OptionsHeader(58), IcmpEcho(128, Text("ping")))),
       {},
       true,
       Text("ping")},
      {"echo cut in its data", Ipv6(58, IcmpEcho(129, Pattern(30))), 40 + 8 + 5, true, Pattern(5)},
      {"echo with padding after Payload Length",
       Concat(Ipv6(58, IcmpEcho(128, Text("hi"))), Bytes(6, 0xEE)),
       {},
       true,
       Text("hi")},
      // An echo without its identifier and sequence is malformed, as in IPv4.
      {"4-byte echo", Ipv6(58, IcmpMessage(128, 0)), {}, false, {}},
      {"7-byte echo reply", Ipv6(58, IcmpMessage(129, 0, Pattern(3))), {}, false, {}},
      {"echo cut to 7 bytes by Payload Length",
       Ipv6(58, IcmpEcho(128, Pattern(4)), {.payload_length = 7}),
       {},
       false,
       {}},
      {"8-byte echo", Ipv6(58, IcmpEcho(129, {})), {}, true, {}},
      {"unnamed type, 4-byte message", Ipv6(58, IcmpMessage(200, 0)), {}, true, {}},
      {"3-byte message",
       Ipv6(58, IcmpMessage(200, 0, Pattern(4)), {.payload_length = 3}),
       {},
       false,
       {}},
      {"type and code not captured", Ipv6(58, IcmpMessage(128, 0)), 41, false, {}},
  };
  ExpectPayloads(cases);
}

}  // namespace
}  // namespace lumacap
