// Reading capture files that the tests write themselves, through the same
// capture thread and pipeline as a live capture.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "capture/capture_source.h"
#include "capture/thread_sniffer.h"
#include "store_rows.h"
#include "support/capture_files.h"
#include "support/link_frames.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using namespace fixtures;

// Reads the whole file into `list`; returns the counters at its end.
CaptureStats ReadFile(const std::string& path, PacketList& list,
                      const FilterSettings* filters = nullptr) {
  // Built on the file rather than an interface; set-up errors show in ErrorCode and ErrorText
  // before any reading starts, as the set-up failure test checks.
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", path});
  EXPECT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  // The filters are set before Resume so they apply from the file's first datagram; the default
  // null stores every datagram the pipeline accepts.
  sniffer.Filters = filters;
  sniffer.Resume();
  // WaitFor returns once the capture thread is done with the file, so the counters returned below
  // are final.
  sniffer.WaitFor();
  EXPECT_TRUE(sniffer.Finished());
  return sniffer.Stats();
}

// An index past the rows gives an empty Row, so a missing row fails the field checks instead of
// reading out of bounds.
test::Row RowAt(const PacketList& list, int index) {
  const std::vector<test::Row> rows = test::Rows(list);
  return index < static_cast<int>(rows.size()) ? rows[static_cast<std::size_t>(index)]
                                               : test::Row{};
}

// Three datagrams of three protocols, a frame of another protocol between
// them, in each link type: the rows come out in order with the file's times.
TEST(CaptureFile, ReadsEveryLinkTypeInOrderWithTheFilesTimeStamps) {
  const Bytes udp = UdpIpDatagram(5353, 53, Text("query"));
  const Bytes tcp = TcpDatagram(
      {.source_port = 40000, .destination_port = 80, .seq = 1000, .flags = 0x02, .window = 64240},
      {}, {.source = "192.168.1.10", .destination = "192.168.1.20"});
  const Bytes icmp =
      Ipv4(1, IcmpEcho(8, Text("ping!")), {.source = "10.0.0.2", .destination = "10.0.0.1"});
  // This is 32707 seconds after the epoch, shown as 9:05:07; the frames below add 42000, 43000 or
  // 999999 microseconds, or a whole hour, to check the fraction and the hour of each row's time.
  const std::int64_t nine_oh_five = 9 * 3600 + 5 * 60 + 7;

  struct Case {
    const char* name;
    int link_type;
    int vlan_tags;
    bool pcapng;
  };
  const Case cases[] = {
      {"ethernet", DLT_EN10MB, 0, false},
      {"ethernet vlan", DLT_EN10MB, 2, false},
      {"cooked v1", DLT_LINUX_SLL, 0, false},
      {"cooked v2", DLT_LINUX_SLL2, 0, false},
      {"raw", DLT_RAW, 0, false},
      {"ipv4", DLT_IPV4, 0, false},
      {"null", DLT_NULL, 0, false},
      {"loop", DLT_LOOP, 0, false},
      {"pcapng ethernet", DLT_EN10MB, 0, true},
      {"pcapng cooked v2", DLT_LINUX_SLL2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second frame is one the link layer skips, except for DLT_IPV4, where it is the UDP
    // datagram again and is stored like the first.
    const std::vector<FileFrame> frames = {
        {Frame(c.link_type, udp, c.vlan_tags), nine_oh_five, 42000},
        {c.link_type == DLT_IPV4 ? Frame(DLT_RAW, udp) : NonIPv4Frame(c.link_type), nine_oh_five,
         43000},
        {Frame(c.link_type, tcp, c.vlan_tags), nine_oh_five + 1, 999999},
        {Frame(c.link_type, icmp, c.vlan_tags), nine_oh_five + 3600, 0},
    };
    const std::string path = TempPath(std::string(c.name) + (c.pcapng ? ".pcapng" : ".pcap"));
    if (c.pcapng) {
      WritePcapng(path, c.link_type, frames);
    } else {
      WritePcap(path, c.link_type, 65535, frames);
    }

    PacketList list;
    const CaptureStats stats = ReadFile(path, list);
    // So a DLT_IPV4 file stores all four frames, and every other link type stores three.
    const std::uint64_t skipped = c.link_type == DLT_IPV4 ? 0 : 1;
    EXPECT_EQ(stats.link_skipped, skipped);
    EXPECT_EQ(stats.pipeline.received, 4 - skipped);
    EXPECT_EQ(stats.pipeline.stored, 4 - skipped);
    EXPECT_TRUE(stats.read_error.empty()) << stats.read_error;

    // For DLT_IPV4 the repeated UDP datagram takes row 1 and pushes the TCP row to 2.
    const int first = 0, tcp_row = c.link_type == DLT_IPV4 ? 2 : 1;
    test::Row r = RowAt(list, first);
    EXPECT_EQ(r.time, "9:05:07.042");
    EXPECT_EQ(r.source, "10.0.0.1");
    EXPECT_EQ(r.destination, "10.0.0.2");
    // That is 20 bytes of IPv4 header, 8 of UDP and the 5 bytes of query.
    EXPECT_EQ(r.length, 33);
    EXPECT_EQ(r.protocol, "UDP");
    EXPECT_EQ(r.info, "5353 > 53");
    EXPECT_EQ(r.payload, "query");

    r = RowAt(list, tcp_row);
    // One second later plus 999999 microseconds: the milliseconds are cut to .999, not rounded up.
    EXPECT_EQ(r.time, "9:05:08.999");
    EXPECT_EQ(r.info, "40000 > 80 [SYN] Seq=1000 Ack=0 Window=64240");

    r = RowAt(list, tcp_row + 1);
    // Zero microseconds still shows three digits.
    EXPECT_EQ(r.time, "10:05:07.000");
    EXPECT_EQ(r.protocol, "ICMP");
    EXPECT_EQ(r.info, "Type=8 Code=0 (echo request)");
    EXPECT_EQ(r.payload, "ping!");
  }
}

// A datagram cut by the snapshot length keeps what was captured; a malformed
// one is dropped and the next one is read as usual.
TEST(CaptureFile, TruncatedDatagramKeepsItsCapturedPayloadAndMalformedOnesAreDropped) {
  const std::string payload(100, 'p');
  const Bytes shortened = UdpIpDatagram(1, 2, Text(payload));
  // Header length field 4: no IPv4 header is that short.
  const Bytes bad_ihl = UdpIpDatagram(1, 2, Text("x"), {.ihl = 4});
  // A TCP header that ends before its 20 bytes.
  const Bytes short_tcp = Ipv4(6, Bytes(12, 0));
  // Total Length smaller than the headers it carries.
  const Bytes negative = UdpIpDatagram(1, 2, Text("abc"), {.total_length = 24});
  const Bytes next = UdpIpDatagram(7, 8, Text("next"));

  const std::string path = TempPath("truncated.pcap");
  // 14 + 20 + 8 + 18 bytes: 18 bytes of the payload make it into the file.
  WritePcap(path, DLT_EN10MB, 60,
            {{Frame(DLT_EN10MB, shortened)},
             {Frame(DLT_EN10MB, bad_ihl)},
             {Frame(DLT_EN10MB, short_tcp)},
             {Frame(DLT_EN10MB, negative)},
             {Frame(DLT_EN10MB, next)}});
  PacketList list;
  const CaptureStats stats = ReadFile(path, list);
  // All five reach the pipeline; bad_ihl, short_tcp and negative count as malformed, which leaves
  // the cut datagram and next as the two rows.
  EXPECT_EQ(stats.pipeline.received, 5u);
  EXPECT_EQ(stats.pipeline.malformed, 3u);
  ASSERT_EQ(list.Count(), 2);
  const test::Row cut = RowAt(list, 0);
  EXPECT_EQ(cut.length, 128);  // the header's Total Length, not the bytes captured
  EXPECT_EQ(cut.payload, std::string(18, 'p'));
  EXPECT_EQ(RowAt(list, 1).payload, "next");
}

TEST(CaptureFile, DatagramsLongerThan8192BytesAreCutThere) {
  const std::string payload(9000, 'L');
  const Bytes big = UdpIpDatagram(1, 2, Text(payload));
  const std::string path = TempPath("jumbo.pcap");
  WritePcap(path, DLT_EN10MB, 65535, {{Frame(DLT_EN10MB, big, 1)}});
  PacketList list;
  ReadFile(path, list);
  ASSERT_EQ(list.Count(), 1);
  const test::Row r = RowAt(list, 0);
  // The 9000 payload bytes plus 20 of IPv4 and 8 of UDP: the length comes from the header, as for
  // the cut datagram above.
  EXPECT_EQ(r.length, 9028);
  // The 8192 bytes kept count from the IPv4 header, not from the Ethernet frame with its VLAN tag,
  // so 28 of them are headers and 8164 are payload.
  EXPECT_EQ(r.payload.size(), 8192u - 28u);
}

TEST(CaptureFile, FiltersApplyToFilesAsToLiveCaptures) {
  const std::string path = TempPath("filtered.pcap");
  WritePcap(path, DLT_RAW, 65535,
            {{UdpIpDatagram(1000, 53, Text("a"))},
             {UdpIpDatagram(1000, 54, Text("b"))},
             {Ipv4(1, IcmpEcho(8, Text("c")))}});
  FilterSettings filters;
  filters.UDPPortEnabled = true;
  filters.UDPPort = 53;
  filters.ProtocolICMP = false;
  PacketList list;
  // Only the datagram to port 53 passes: the one to port 54 fails the UDP port filter and the echo
  // fails the ICMP switch, which gives two filtered.
  const CaptureStats stats = ReadFile(path, list, &filters);
  EXPECT_EQ(stats.pipeline.filtered, 2u);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(RowAt(list, 0).payload, "a");
}

TEST(CaptureFile, AFileCutShortKeepsItsRowsAndReportsTheReadError) {
  const std::string path = TempPath("cut.pcap");
  WritePcap(path, DLT_RAW, 65535,
            {{UdpIpDatagram(1, 2, Text("whole"))}, {UdpIpDatagram(1, 2, Text("lost half"))}});
  // Dropping the last 10 bytes leaves the second record's data short, while the first record stays
  // whole.
  std::filesystem::resize_file(path, std::filesystem::file_size(path) - 10);
  PacketList list;
  const CaptureStats stats = ReadFile(path, list);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(stats.read_error, "the file is cut short in the middle of a packet");
}

TEST(CaptureFile, SetUpFailuresNameTheStepAndTheReason) {
  const std::string garbage = TempPath("garbage.pcap");
  {
    std::FILE* f = std::fopen(garbage.c_str(), "wb");
    std::fputs("this is no capture file at all", f);
    std::fclose(f);
  }
  const std::string wireless = TempPath("wireless.pcap");
  WritePcap(wireless, DLT_IEEE802_11, 65535, {{Bytes(30, 0)}});

  struct Case {
    std::string path;
    std::string text_start;
    std::string text_part;
    std::string file_problem;  // what the user is told
  };
  // Each case fails at a different step: opening the path, reading it as pcap, or accepting its
  // link type. ErrorText names the step first, while FileProblem holds the text shown to the user.
  const Case cases[] = {
      {TempPath("missing.pcap"), "fopen() ERROR: ", "missing.pcap: No such file or directory",
       "No such file or directory"},
      {garbage, "pcap_fopen_offline() ERROR: ", "unknown file format", "not a capture file"},
      {wireless, "pcap_datalink() ERROR: ", "IEEE802_11 (105) is not supported",
       "link type 105 (IEEE802_11) is not one Lumacap reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", c.path});
    EXPECT_NE(sniffer.ErrorCode, 0);
    // rfind from position 0 can match only at the start, so this checks that ErrorText begins with
    // the step.
    EXPECT_EQ(sniffer.ErrorText.rfind(c.text_start, 0), 0u) << sniffer.ErrorText;
    EXPECT_NE(sniffer.ErrorText.find(c.text_part), std::string::npos) << sniffer.ErrorText;
    EXPECT_EQ(sniffer.FileProblem, c.file_problem);
    // Resume does nothing for a capture that could not be set up.
    sniffer.Resume();
    sniffer.WaitFor();
    // Nothing was read, so the sniffer never reports having finished.
    EXPECT_FALSE(sniffer.Finished());
  }
}

}  // namespace
}  // namespace lumacap
