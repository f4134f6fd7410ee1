// lumacap-cli as its users run it: the built program as a child process.
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "core/export/export_file.h"
#include "core/settings/settings_file.h"
#include "loopback_traffic.h"
#include "test_packets.h"

namespace lumacap {
namespace {

using test::Bytes;

const std::string kCli = LUMACAP_CLI_PATH;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Three datagrams and a frame of another protocol, as an Ethernet capture.
const std::string& SampleFile() {
  static const std::string path = [] {
    const std::int64_t t = 9 * 3600 + 5 * 60 + 7;
    const std::string p = test::TempPath("sample.pcap");
    test::WritePcap(
        p, DLT_EN10MB, 65535,
        {{test::Frame(DLT_EN10MB, test::UdpDatagram(5353, 53, "query", "10.0.0.1", "10.0.0.2")), t,
          42000},
         {test::NonIPv4Frame(DLT_EN10MB), t, 43000},
         {test::Frame(DLT_EN10MB, test::Ipv4(6, "10.0.0.2", "10.0.0.1",
                                             test::TcpMessage(80, 40000, 7, 8, 0x12, 512, ""))),
          t + 1, 0},
         {test::Frame(DLT_EN10MB, test::UdpDatagram(5353, 54, "other", "10.0.0.1", "10.0.0.2")),
          t + 2, 500}});
    return p;
  }();
  return path;
}

const char* kSampleRows =
    "9:05:07.042\t10.0.0.1\t10.0.0.2\t33\tUDP\t5353 > 53\n"
    "9:05:08.000\t10.0.0.2\t10.0.0.1\t40\tTCP\t80 > 40000 [SYN, ACK] Seq=7 Ack=8 Window=512\n"
    "9:05:09.000\t10.0.0.1\t10.0.0.2\t33\tUDP\t5353 > 54\n";

TEST(Cli, ReadsAFilePrintingEachRowAndTheCountsAtTheEnd) {
  const auto r = test::Run({kCli, "-r", SampleFile()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kSampleRows);
  EXPECT_EQ(r.err,
            "3 datagrams received\n3 stored\n0 dropped by the filters\n0 malformed\n"
            "0 dropped by the kernel\n1 frames without an IPv4 datagram\n");
}

TEST(Cli, QuietCountAndExport) {
  const std::string out = test::TempPath("export.tsv");
  auto r = test::Run({kCli, "-q", "-r", SampleFile(), "-w", out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string exported = ReadWhole(out);
  EXPECT_EQ(exported.rfind(std::string(kExportHeader), 0), 0u);
  EXPECT_NE(exported.find("9:05:07.042\t10.0.0.1\t10.0.0.2\t33\tUDP\t5353 > 53\t5\tquery\r\n"),
            std::string::npos);
  EXPECT_EQ(Lines(exported), 4);

  // -c stops at exactly COUNT stored rows.
  r = test::Run({kCli, "-r", SampleFile(), "-c", "2", "-w", out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 2);
  EXPECT_NE(r.err.find("\n2 stored\n"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(ReadWhole(out)), 3);
}

TEST(Cli, SettingsFileFiltersTheCapture) {
  AppSettings settings;
  settings.Filters.UDPPortEnabled = true;
  settings.Filters.UDPPortExclude = true;
  settings.Filters.UDPPort = 54;
  const std::string ini = test::TempPath("filters.ini");
  ASSERT_TRUE(SaveSettings(ini, settings).ok);
  const auto r = test::Run({kCli, "-r", SampleFile(), "-s", ini});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 2);
  EXPECT_EQ(r.out.find("5353 > 54"), std::string::npos);
  EXPECT_NE(r.err.find("\n1 dropped by the filters\n"), std::string::npos) << r.err;

  const auto missing = test::Run({kCli, "-r", SampleFile(), "-s", test::TempPath("none.ini")});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("none.ini"), std::string::npos) << missing.err;
}

TEST(Cli, FailuresGiveTheirMessageAndExitStatus) {
  auto r = test::Run({kCli, "-r", test::TempPath("missing.pcap")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Cannot start the sniffer!\n2: fopen() ERROR: " +
                       test::TempPath("missing.pcap") + ": No such file or directory\n");

  r = test::Run({kCli, "-i", "nosuch0", "-q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Cannot start the sniffer!\n19: pcap_activate() ERROR: ", 0), 0u) << r.err;

  // An export that cannot be written is reported, and the status says so.
  r = test::Run({kCli, "-q", "-r", SampleFile(), "-w", test::TempPath("no/such/folder/x.tsv")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Unable to export. Exception: "), std::string::npos) << r.err;

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{kCli, "-i", "lo", "-r", "x.pcap"},
        {kCli, "-c", "none"},
        {kCli, "stray"},
        {kCli, "-Z"}}) {
    r = test::Run(bad);
    EXPECT_EQ(r.exit_code, 2) << bad[1];
    EXPECT_NE(r.err.find("Usage: lumacap-cli"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  r = test::Run({kCli, "-h"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("Usage: lumacap-cli", 0), 0u);
}

TEST(Cli, LiveCaptureStopsAtItsCount) {
  test::ChildProcess child({kCli, "-i", "lo", "-c", "2"});
  // Once it says so, the handle is open and the kernel keeps what we send.
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  for (int i = 0; i < 5; ++i) test::SendUdp(43000, 43001, "live");
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 2) << r.out;
  EXPECT_NE(r.out.find("\t127.0.0.1\t127.0.0.1\t32\tUDP\t43000 > 43001\n"), std::string::npos);
}

TEST(Cli, InterruptOrTimeLimitEndsALiveCaptureKeepingEveryRow) {
  const std::string out = test::TempPath("live.tsv");
  test::ChildProcess child({kCli, "-i", "lo", "-w", out});
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  for (int i = 0; i < 5; ++i) test::SendUdp(43100, 43101, "live");
  // Rows are printed live; stop once the first one shows.
  ASSERT_TRUE(child.WaitForOut("\n"));
  child.Signal(SIGINT);
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const int rows = Lines(r.out);
  EXPECT_GT(rows, 0);
  EXPECT_NE(r.err.find("\n" + std::to_string(rows) + " stored\n"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(ReadWhole(out)), rows + 1);

  const auto start = std::chrono::steady_clock::now();
  const auto timed = test::Run({kCli, "-i", "lo", "-G", "0.3", "-q"}, 10);
  EXPECT_EQ(timed.exit_code, 0) << timed.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace lumacap
