#include <gtest/gtest.h>

#include <string>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

// Which slice of the message each case expects as the row's payload.
enum class Payload { Echo, Tail, Empty };

struct InfoCase {
  int type;
  int code;
  const char* info;
  Payload payload;
};

// Every described type, every code of the three code tables plus codes past
// their end, and a spread of types without a description.
const InfoCase kInfoCases[] = {
    {0, 0, "Type=0 Code=0 (echo reply)", Payload::Echo},
    {8, 0, "Type=8 Code=0 (echo request)", Payload::Echo},
    {8, 5, "Type=8 Code=5 (echo request)", Payload::Echo},
    {3, 0, "Type=3 Code=0 (destination unreachable - network unreachable)", Payload::Empty},
    {3, 1, "Type=3 Code=1 (destination unreachable - host unreachable)", Payload::Empty},
    {3, 2, "Type=3 Code=2 (destination unreachable - protocol unreachable)", Payload::Empty},
    {3, 3, "Type=3 Code=3 (destination unreachable - port unreachable)", Payload::Empty},
    {3, 4, "Type=3 Code=4 (destination unreachable - fragmentation need but DF set)",
     Payload::Empty},
    {3, 5, "Type=3 Code=5 (destination unreachable - source route failed)", Payload::Empty},
    {3, 6, "Type=3 Code=6 (destination unreachable - ?\?\?)", Payload::Empty},
    {3, 9, "Type=3 Code=9 (destination unreachable - ?\?\?)", Payload::Empty},
    {3, 255, "Type=3 Code=255 (destination unreachable - ?\?\?)", Payload::Empty},
    {4, 0, "Type=4 Code=0 (source quench)", Payload::Empty},
    {4, 200, "Type=4 Code=200 (source quench)", Payload::Empty},
    {5, 0, "Type=5 Code=0 (redirect - redirect datagrams for a network)", Payload::Empty},
    {5, 1, "Type=5 Code=1 (redirect - redirect datagrams for a host)", Payload::Empty},
    {5, 2, "Type=5 Code=2 (redirect - redirect datagrams for a TOS and network)", Payload::Empty},
    {5, 3, "Type=5 Code=3 (redirect - redirect datagrams for a TOS and host)", Payload::Empty},
    {5, 4, "Type=5 Code=4 (redirect - ?\?\?)", Payload::Empty},
    {5, 255, "Type=5 Code=255 (redirect - ?\?\?)", Payload::Empty},
    {11, 0, "Type=11 Code=0 (time exceed - time to live exceed [TTL])", Payload::Empty},
    {11, 1, "Type=11 Code=1 (time exceed - fragment reassembly time exceeded)", Payload::Empty},
    {11, 2, "Type=11 Code=2 (time exceed - ?\?\?)", Payload::Empty},
    {11, 255, "Type=11 Code=255 (time exceed - ?\?\?)", Payload::Empty},
    {12, 0, "Type=12 Code=0 (parameter problem)", Payload::Empty},
    {13, 0, "Type=13 Code=0 (timestamp request)", Payload::Empty},
    {14, 0, "Type=14 Code=0 (timestamp reply)", Payload::Empty},
    {17, 0, "Type=17 Code=0 (netmask request)", Payload::Empty},
    {18, 0, "Type=18 Code=0 (netmask reply)", Payload::Empty},
    {1, 0, "Type=1 Code=0", Payload::Tail},
    {2, 0, "Type=2 Code=0", Payload::Tail},
    {6, 0, "Type=6 Code=0", Payload::Tail},
    {7, 0, "Type=7 Code=0", Payload::Tail},
    {9, 0, "Type=9 Code=0", Payload::Tail},
    {10, 0, "Type=10 Code=0", Payload::Tail},
    {15, 0, "Type=15 Code=0", Payload::Tail},
    {16, 0, "Type=16 Code=0", Payload::Tail},
    {19, 0, "Type=19 Code=0", Payload::Tail},
    {255, 0, "Type=255 Code=0", Payload::Tail},
    {255, 255, "Type=255 Code=255", Payload::Tail},
};

TEST(IcmpDecoder, InfoTextAndPayloadRuleOfEveryTypeAndCode) {
  for (const InfoCase& c : kInfoCases) {
    SCOPED_TRACE(c.info);
    // A 32-byte message: 4 header bytes and 28 counting bytes, so the
    // payload's first byte tells at which offset it was taken.
    const Bytes message = IcmpMessage(static_cast<std::uint8_t>(c.type),
                                      static_cast<std::uint8_t>(c.code), Pattern(28, 4));
    const auto row = Decoded(Ipv4(1, message));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "ICMP");
    EXPECT_EQ(row->info, c.info);
    // For this 32-byte message, Echo means the 24 bytes from offset 8 and Tail means the 20 bytes
    // from offset 12.
    switch (c.payload) {
      case Payload::Echo:
        EXPECT_EQ(row->payload, Pattern(24, 8));
        break;
      case Payload::Tail:
        EXPECT_EQ(row->payload, Pattern(20, 12));
        break;
      case Payload::Empty:
        EXPECT_TRUE(row->payload.empty());
        break;
    }
  }
}

TEST(IcmpDecoder, PingRequestOfSixtyBytesCarriesItsThirtyTwoEchoBytes) {
  const Bytes data = Text("abcdefghijklmnopqrstuvwabcdefghi");
  const Bytes datagram = Ipv4(1, IcmpEcho(8, data));
  // 20 IP header bytes, 8 echo header bytes and 32 data bytes make the 60 that the row's length
  // must report.
  ASSERT_EQ(datagram.size(), 60u);
  const auto row = Decoded(datagram);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->info, "Type=8 Code=0 (echo request)");
  EXPECT_EQ(row->length, 60);
  EXPECT_EQ(row->payload, data);
}

TEST(IcmpDecoder, PayloadFollowsTotalLengthAndCapturedBytes) {
  const Ipv4Fields ihl6{.ihl = 6};
  // When the third field is set, the capture is cut to that many bytes: 20 + 8 + 10 leaves exactly
  // 10 echo data bytes of the 100 that Total Length promises.
  const PayloadCase cases[] = {
      // Router advertisement with one address entry: 16-byte message, the
      // tail from offset 12 is the entry's preference level.
      {"router advertisement",
       Ipv4(1, IcmpMessage(9, 0, {1, 2, 0, 30, 10, 0, 0, 1, 0, 0, 0, 7})),
       {},
       true,
       {0, 0, 0, 7}},
      // An 8-byte router solicitation is a whole message without data.
      {"router solicitation", Ipv4(1, IcmpMessage(10, 0, {0, 0, 0, 0})), {}, true, {}},
      {"tail type, 11-byte message", Ipv4(1, IcmpMessage(200, 0, Pattern(7))), {}, true, {}},
      {"tail type, 13-byte message",
       Ipv4(1, IcmpMessage(200, 0, Pattern(9))),
       {},
       true,
       Pattern(1, 0x41 + 8)},
      {"echo without data", Ipv4(1, IcmpEcho(0, {})), {}, true, {}},
      // Total Length says the message is 7 bytes: shorter than an ICMP
      // header, so the echo data would have a negative length.
      {"echo, 7-byte message", Ipv4(1, IcmpEcho(8, {}), {.total_length = 27}), {}, false, {}},
      {"tail type, 4-byte message", Ipv4(1, IcmpMessage(9, 0)), {}, false, {}},
      // Link-layer padding after the datagram is not payload.
      {"padding after Total Length",
       Concat(Ipv4(1, IcmpEcho(8, Text("hi"))), Bytes(16, 0xEE)),
       {},
       true,
       Text("hi")},
      // Total Length promises more than was received: cut to what arrived.
      {"cut to captured", Ipv4(1, IcmpEcho(8, Pattern(100))), 20 + 8 + 10, true, Pattern(10)},
      {"nothing past the header captured", Ipv4(1, IcmpEcho(8, Pattern(100))), 22, true, {}},
      {"type and code not received", Ipv4(1, IcmpEcho(8, Pattern(100))), 21, false, {}},
      {"options before the message",
       Ipv4(1, IcmpEcho(0, Text("xyz")), ihl6),
       {},
       true,
       Text("xyz")},
  };
  // These cases mark the limits. A Total Length that leaves a message under 8 bytes expects false,
  // both for echo (7) and for a tail type (4). A capture cut 2 bytes into the message (22) still
  // expects an empty payload, while 1 byte (21) expects false. A tail type needs 13 bytes to yield
  // one byte past offset 12. Four bytes of options (ihl 6) move the message without changing its
  // payload.
  ExpectPayloads(cases);
}

}  // namespace
}  // namespace lumacap
