#include <gtest/gtest.h>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

TEST(TcpDecoder, InfoListsFlagsLowestBitFirstAndNumbersUnsigned) {
  const struct {
    TcpFields tcp;
    const char* info;
  } cases[] = {
      {{.source_port = 51000,
        .destination_port = 443,
        .seq = 100,
        .ack = 200,
        .flags = 0x12,
        .window = 64240},
       "51000 > 443 [SYN, ACK] Seq=100 Ack=200 Window=64240"},
      {{.flags = 0xFF},
       "1025 > 80 [FIN, SYN, RST, PSH, ACK, URG, ECN, CWR] Seq=1 Ack=0 Window=502"},
      {{.flags = 0x00}, "1025 > 80 [] Seq=1 Ack=0 Window=502"},
      {{.flags = 0x01}, "1025 > 80 [FIN] Seq=1 Ack=0 Window=502"},
      {{.flags = 0x04}, "1025 > 80 [RST] Seq=1 Ack=0 Window=502"},
      {{.flags = 0x18}, "1025 > 80 [PSH, ACK] Seq=1 Ack=0 Window=502"},
      {{.flags = 0x20}, "1025 > 80 [URG] Seq=1 Ack=0 Window=502"},
      {{.flags = 0xC0}, "1025 > 80 [ECN, CWR] Seq=1 Ack=0 Window=502"},
      // Ack is printed for a pure SYN too, whatever the field holds.
      {{.ack = 77, .flags = 0x02}, "1025 > 80 [SYN] Seq=1 Ack=77 Window=502"},
      // Values with the top bit set print as large unsigned numbers.
      {{.source_port = 65535,
        .destination_port = 32768,
        .seq = 0x80000000u,
        .ack = 0xFFFFFFFFu,
        .flags = 0x10,
        .window = 65535},
       "65535 > 32768 [ACK] Seq=2147483648 Ack=4294967295 Window=65535"},
      {{.source_port = 0, .destination_port = 0, .seq = 0, .ack = 0, .flags = 0, .window = 0},
       "0 > 0 [] Seq=0 Ack=0 Window=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.info);
    const auto row = Decoded(TcpDatagram(c.tcp));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->protocol, "TCP");
    EXPECT_EQ(row->info, c.info);
    // Ports live in Info only; the address columns stay plain.
    EXPECT_EQ(row->source, "10.0.0.1");
    EXPECT_EQ(row->destination, "10.0.0.2");
  }
}

TEST(TcpDecoder, PayloadStartsAtTheDataOffset) {
  const Bytes data = Text("GET / HTTP/1.1\r\n");
  const Bytes body = Pattern(12, 0x61);
  // With a data offset of 0 the payload is the whole segment, header included.
  const Bytes whole_segment = TcpSegment({.data_offset = 0}, body);
  // With 4 words it starts at the header's checksum field (offset 16).
  const Bytes offset_4 = TcpSegment({.data_offset = 4}, body);
  const Bytes from_16(offset_4.begin() + 16, offset_4.end());
  const PayloadCase cases[] = {
      {"20-byte header", TcpDatagram({.flags = 0x18}, data), {}, true, data},
      {"32-byte header, no data", TcpDatagram({.data_offset = 8}), {}, true, {}},
      {"32-byte header with data", TcpDatagram({.data_offset = 8}, data), {}, true, data},
      {"60-byte header with data", TcpDatagram({.data_offset = 15}, data), {}, true, data},
      {"data offset 0", TcpDatagram({.data_offset = 0}, body), {}, true, whole_segment},
      {"data offset 4", TcpDatagram({.data_offset = 4}, body), {}, true, from_16},
      {"after a 24-byte IPv4 header", TcpDatagram({}, data, {.ihl = 6}), {}, true, data},
      // The header claims 60 bytes but Total Length leaves only 20 for TCP.
      {"data offset past Total Length",
       TcpDatagram({.data_offset = 15}, {}, {.total_length = 40}),
       {},
       false,
       {}},
      {"Total Length below both headers",
       TcpDatagram({}, data, {.total_length = 39}),
       {},
       false,
       {}},
      {"padding after Total Length",
       Concat(TcpDatagram({}, Text("ab")), Bytes(6, 0)),
       {},
       true,
       Text("ab")},
      {"cut to captured", TcpDatagram({}, Pattern(1400)), 40 + 100, true, Pattern(100)},
      {"options cut short", TcpDatagram({.data_offset = 15}, data), 50, true, {}},
      {"header not received whole", TcpDatagram({}, data), 39, false, {}},
  };
  ExpectPayloads(cases);
}

}  // namespace
}  // namespace lumacap
