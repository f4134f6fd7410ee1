/*
 * Checks IGMP messages carried in IPv4 with protocol number 2. The first test covers the info text
 * for known, unknown and boundary type values. The second checks where the payload starts and how
 * the IPv4 total length and the captured byte count bound it.
 */
#include <gtest/gtest.h>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

TEST(IgmpDecoder, InfoNamesEveryKnownTypeInUpperCaseHex) {
  // The type is printed as two upper-case hex digits, with its name when it has one. MaxRespCode
  // appears only for 0x11, so the 100 given with 0x12, 0x16 and 0x22 must not show.
  const struct {
    int type;
    int max_resp;
    const char* info;
  } cases[] = {
      {0x11, 100, "Type=0x11 (membership query) MaxRespCode=100"},
      {0x11, 0, "Type=0x11 (membership query) MaxRespCode=0"},
      {0x11, 255, "Type=0x11 (membership query) MaxRespCode=255"},
      {0x12, 100, "Type=0x12 (version 1 membership report)"},
      {0x13, 0, "Type=0x13 (DVMRP)"},
      {0x14, 0, "Type=0x14 (PIMv1)"},
      {0x15, 0, "Type=0x15 (Cisco trace messages)"},
      {0x16, 100, "Type=0x16 (version 2 membership report)"},
      {0x17, 0, "Type=0x17 (version 2 leave group)"},
      {0x1E, 0, "Type=0x1E (multicast traceroute response)"},
      {0x1F, 0, "Type=0x1F (multicast traceroute)"},
      {0x22, 100, "Type=0x22 (version 3 membership report)"},
      {0x24, 0, "Type=0x24 (multicast router advertisement)"},
      {0x25, 0, "Type=0x25 (multicast router solicitation)"},
      {0x26, 0, "Type=0x26 (multicast router termination)"},
      {0x0A, 100, "Type=0x0A"},
      {0x21, 0, "Type=0x21"},
      {0x00, 0, "Type=0x00"},
      {0xFF, 9, "Type=0xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    const auto row = Decoded(Ipv4(
        2, IgmpMessage(static_cast<std::uint8_t>(c.type), static_cast<std::uint8_t>(c.max_resp))));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "IGMP");
    EXPECT_EQ(row->info, c.info);
  }
}

TEST(IgmpDecoder, PayloadStartsAtOffsetFourOfTheMessage) {
  // Bytes placed after the group address of the v3 query; the payload must take them in too, not
  // stop after the first 4 bytes.
  const Bytes sources = {0, 0, 0, 1, 192, 168, 1, 7};
  // Total length 24 is the 20-byte header plus 4 message bytes and decodes with an empty payload,
  // while 23 is malformed. A capture cut at 22 bytes still decodes with only type and code
  // received; 21 does not.
  const PayloadCase cases[] = {
      {"v2 report: the group address",
       Ipv4(2, IgmpMessage(0x16, 0, {239, 1, 2, 3})),
       {},
       true,
       {239, 1, 2, 3}},
      {"after a 24-byte IPv4 header",
       Ipv4(2, IgmpMessage(0x16, 0, {239, 1, 2, 3}), {.ihl = 6}),
       {},
       true,
       {239, 1, 2, 3}},
      {"v3 query with sources",
       Ipv4(2, IgmpMessage(0x11, 10, {0, 0, 0, 0}, sources)),
       {},
       true,
       Concat({0, 0, 0, 0}, sources)},
      {"4-byte message", Ipv4(2, IgmpMessage(0x16, 0), {.total_length = 24}), {}, true, {}},
      {"3-byte message", Ipv4(2, IgmpMessage(0x16, 0), {.total_length = 23}), {}, false, {}},
      {"cut to captured", Ipv4(2, IgmpMessage(0x16, 0, {239, 1, 2, 3})), 26, true, {239, 1}},
      {"type and code only", Ipv4(2, IgmpMessage(0x16, 0)), 22, true, {}},
      {"code not received", Ipv4(2, IgmpMessage(0x16, 0)), 21, false, {}},
  };
  ExpectPayloads(cases);
}

}  // namespace
}  // namespace lumacap
