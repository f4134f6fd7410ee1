// The capture filter through the capture thread: on a file, compiled for its
// link type; live, sent to the capture helper; and the check the desktop
// dialog makes before a capture starts.
#include "capture/capture_filter.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <string>
#include <vector>

#include "capture/thread_sniffer.h"
#include "loopback_traffic.h"
#include "store_rows.h"
#include "support/capture_files.h"
#include "support/link_frames.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using namespace fixtures;

const std::string kSyntaxError = "can't parse filter expression: syntax error";

// The rows' "source > destination" port texts.
std::vector<std::string> PortsOf(const PacketList& list) {
  std::vector<std::string> ports;
  for (const test::Row& row : test::Rows(list)) ports.push_back(row.info);
  return ports;
}

TEST(CaptureFilter, AFilesFramesAreFilteredByTheExpressionAloneForTheirLinkType) {
  const std::vector<FileFrame> ethernet = {
      {Frame(DLT_EN10MB, UdpIpDatagram(4000, 5001, Text("a")))},
      {NonIPv4Frame(DLT_EN10MB)},  // ARP
      {Frame(DLT_EN10MB, UdpIpDatagram(4000, 5002, Text("b")))},
  };
  const std::string ethernet_path = TempPath("filter-ethernet.pcap");
  WritePcap(ethernet_path, DLT_EN10MB, 65535, ethernet);
  const std::string raw_path = TempPath("filter-raw.pcap");
  WritePcap(raw_path, DLT_RAW, 65535,
            {{Frame(DLT_RAW, UdpIpDatagram(4000, 5001, Text("a")))},
             {Frame(DLT_RAW, UdpIpDatagram(4000, 5002, Text("b")))}});

  const struct {
    const std::string& path;
    std::string filter;
    std::vector<std::string> rows;
    std::uint64_t skipped;
  } cases[] = {
      {ethernet_path, "", {"4000 > 5001", "4000 > 5002"}, 1},
      {ethernet_path, " \n\t", {"4000 > 5001", "4000 > 5002"}, 1},
      {ethernet_path, "udp port 5001", {"4000 > 5001"}, 0},
      // Not combined with the live capture's "ip or ip6": the frame of
      // another protocol it lets through is counted as always.
      {ethernet_path, "udp dst port 5002 or arp", {"4000 > 5002"}, 1},
      {ethernet_path, "tcp", {}, 0},
      {raw_path, "udp port 5002", {"4000 > 5002"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.filter);
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", c.path, c.filter});
    ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
    sniffer.Resume();
    sniffer.WaitFor();
    EXPECT_EQ(PortsOf(list), c.rows);
    EXPECT_EQ(sniffer.Stats().link_skipped, c.skipped);
  }
}

TEST(CaptureFilter, AnExpressionThatDoesNotCompileFailsTheSetUp) {
  const std::string path = TempPath("filter-errors.pcap");
  WritePcap(path, DLT_EN10MB, 65535, {{Frame(DLT_EN10MB, UdpIpDatagram(4000, 5001))}});
  std::string too_long(kMaxCaptureFilter + 1, ' ');
  too_long.replace(0, 3, "udp");
  const struct {
    std::string filter;
    std::string text;
  } cases[] = {
      {"udp port", "pcap_compile() ERROR: " + kSyntaxError},
      {"udp port 99999", "pcap_compile() ERROR: illegal port number 99999 > 65535"},
      {std::string("udp\0x", 5), "pcap_compile() ERROR: the capture filter contains a NUL byte"},
      {too_long, "pcap_compile() ERROR: the capture filter is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.substr(0, 20));
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", path, c.filter});
    EXPECT_NE(sniffer.ErrorCode, 0);
    EXPECT_EQ(sniffer.ErrorText, c.text);
    sniffer.Resume();  // nothing to start
    EXPECT_FALSE(sniffer.Finished());
  }
}

TEST(CaptureFilter, ALiveCaptureGetsOnlyTheSelectedTrafficThroughTheHelper) {
  // The longest expression accepted: more than a socket buffer holds, so it
  // reaches the helper in several writes.
  std::string filter = "udp port 5001";
  filter.resize(kMaxCaptureFilter, ' ');
  PacketList list;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", "", filter});
  ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  sniffer.Resume();
  for (int i = 0; i < 3; ++i) {
    test::SendUdp(4000, 5002, "refused");
    test::SendUdp(4000, 5001, "selected");
  }
  EXPECT_TRUE(test::WaitFor([&] { return sniffer.Stats().pipeline.stored >= 3; }));
  // A last refused one after the selected ones had time to arrive.
  test::SendUdp(4000, 5002, "refused");
  test::SendUdp(4000, 5001, "selected");
  EXPECT_TRUE(test::WaitFor([&] { return sniffer.Stats().pipeline.stored >= 4; }));
  sniffer.Terminate();
  sniffer.WaitFor();
  EXPECT_EQ(PortsOf(list), std::vector<std::string>(4, "4000 > 5001"));
}

TEST(CaptureFilter, ALiveExpressionThatDoesNotCompileFailsTheSetUp) {
  std::string too_long = "udp port 5001";
  too_long.resize(4 * kMaxCaptureFilter, ' ');
  const struct {
    std::string filter;
    std::string text;
  } cases[] = {
      {"udp port", "pcap_compile() ERROR: " + kSyntaxError},
      // More than the helper reads: it stops reading and ends while we
      // still write, which must neither kill us nor hang.
      {too_long, "pcap_compile() ERROR: the capture filter is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter.substr(0, 20));
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", "", c.filter});
    EXPECT_NE(sniffer.ErrorCode, 0);
    EXPECT_EQ(sniffer.ErrorText, c.text);
  }
}

TEST(CaptureFilter, TheDialogsCheckCompilesTheLiveKernelFilter) {
  const struct {
    std::string expression;
    std::string error;
  } cases[] = {
      {"", ""},
      {"  \n", ""},
      {"udp port 5001", ""},
      {"host 10.0.0.1 and (tcp port 80 or udp)", ""},
      {"udp port", kSyntaxError},
      // It must not close the parenthesis it is put in.
      {"tcp) or (arp", kSyntaxError},
      {"udp or (", kSyntaxError},
      {"ip6 and udp", ""},
      {"ip", ""},
      // Combined with "ip or ip6", nothing could pass.
      {"arp", "expression rejects all packets"},
      {"ip broadcast", "netmask not known, so 'ip broadcast' not supported"},
      {std::string("udp\0 or arp", 11), "the capture filter contains a NUL byte"},
      {"udp\x1b[2J", kSyntaxError},
      {std::string(kMaxCaptureFilter + 1, 'x'), "the capture filter is longer than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CaptureFilterError(c.expression), c.error) << c.expression.substr(0, 40);
  }
  EXPECT_EQ(KernelFilterFor(""), "ip or ip6");
  EXPECT_EQ(KernelFilterFor("udp port 53"), "(ip or ip6) and (udp port 53)");
  const std::string ssh = "not (tcp and host 10.0.0.2 and port 5 and host 10.0.0.1 and port 22)";
  EXPECT_EQ(KernelFilterFor("", ssh), "(ip or ip6) and " + ssh);
  EXPECT_EQ(KernelFilterFor(" ", ssh), "(ip or ip6) and " + ssh);
  EXPECT_EQ(KernelFilterFor("udp", ssh), "(ip or ip6) and " + ssh + " and (udp)");
  // An expression that would close the parentheses around it, and so let
  // the SSH connection through, is refused: it must compile by itself.
  pcap_t* handle = pcap_open_dead(DLT_EN10MB, 65535);
  ASSERT_NE(handle, nullptr);
  bpf_program program{};
  std::string message;
  EXPECT_NE(CompileCaptureFilter(handle, "tcp) or (tcp", true, program, message, -1, ssh),
            CompileStatus::Compiled);
  ASSERT_EQ(CompileCaptureFilter(handle, "", true, program, message, -1, ssh),
            CompileStatus::Compiled);
  pcap_freecode(&program);
  pcap_close(handle);
}

}  // namespace
}  // namespace lumacap
