/*
 * Decodes UDP over IPv4 and checks the row's protocol, port-pair info, source address and payload.
 * The payload is taken from the bytes the IPv4 Total Length and the capture allow, and the UDP
 * length field is ignored. A datagram is dropped when its ports are not all there.
 */
#include <gtest/gtest.h>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

// Ports 0 and 65535 show the pair printed as unsigned numbers.
TEST(UdpDecoder, InfoIsThePortPairUnsigned) {
  const struct {
    std::uint16_t source, destination;
    const char* info;
  } cases[] = {
      {1024, 53, "1024 > 53"},
      {65535, 32768, "65535 > 32768"},
      {0, 0, "0 > 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    const auto row = Decoded(UdpIpDatagram(c.source, c.destination, Text("x")));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "UDP");
    EXPECT_EQ(row->info, c.info);
    EXPECT_EQ(row->source, "10.0.0.1");
  }
}

TEST(UdpDecoder, PayloadFollowsTheIpv4TotalLengthNotTheUdpLengthField) {
  const Bytes dns = Pattern(30);
  // Each case gives a name, a datagram, the captured length (empty means whole), whether a row is
  // stored and the payload expected.
  const PayloadCase cases[] = {
      {"plain", UdpIpDatagram(1024, 53, dns), {}, true, dns},
      {"no data", UdpIpDatagram(1024, 53), {}, true, {}},
      {"UDP length field too small", Ipv4(17, UdpMessage({.length = 8}, dns)), {}, true, dns},
      {"UDP length field too large", Ipv4(17, UdpMessage({.length = 4000}, dns)), {}, true, dns},
      {"UDP length field zero", Ipv4(17, UdpMessage({.length = 0}, dns)), {}, true, dns},
      {"after a 24-byte IPv4 header", UdpIpDatagram(1024, 53, dns, {.ihl = 6}), {}, true, dns},
      {"Total Length below both headers",
       UdpIpDatagram(1024, 53, dns, {.total_length = 27}),
       {},
       false,
       {}},
      {"cut to captured", UdpIpDatagram(1024, 53, dns), 28 + 5, true, Pattern(5)},
      // The ports arrived; the rest of the header did not.
      {"ports only", UdpIpDatagram(1024, 53, dns), 24, true, {}},
      {"ports not received", UdpIpDatagram(1024, 53, dns), 23, false, {}},
  };
  ExpectPayloads(cases);
}

}  // namespace
}  // namespace lumacap
