// lumacap-cli as its users run it: the built program as a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <pcap/pcap.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "core/export/export_file.h"
#include "core/settings/settings_file.h"
#include "loopback_traffic.h"
#include "lumacap/version.h"
#include "support/capture_files.h"
#include "support/link_frames.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using fixtures::TempPath;

// Path of the built program, set by the build.
const std::string kCli = LUMACAP_CLI_PATH;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts newlines only, so a last line without one is not counted; export lines end in "\r\n" and
// count the same way.
int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// Three datagrams and a frame of another protocol, as an Ethernet capture.
const std::string& SampleFile() {
  static const std::string path = [] {
    // 32707 seconds after the epoch, which the rows print as 9:05:07; the third field of each
    // frame is microseconds, so 42000 shows as .042.
    const std::int64_t t = 9 * 3600 + 5 * 60 + 7;
    const std::string p = TempPath("sample.pcap");
    using namespace fixtures;
    const TcpFields syn_ack = {.source_port = 80,
                               .destination_port = 40000,
                               .seq = 7,
                               .ack = 8,
                               .flags = 0x12,
                               .window = 512};
    // Four frames: the one that is not IPv4 gives no row, so reading yields 3 rows and a count of
    // 1 frame without an IP datagram.
    WritePcap(p, DLT_EN10MB, 65535,
              {{Frame(DLT_EN10MB, UdpIpDatagram(5353, 53, Text("query"))), t, 42000},
               {NonIPv4Frame(DLT_EN10MB), t, 43000},
               {Frame(DLT_EN10MB,
                      TcpDatagram(syn_ack, {}, {.source = "10.0.0.2", .destination = "10.0.0.1"})),
                t + 1, 0},
               {Frame(DLT_EN10MB, UdpIpDatagram(5353, 54, Text("other"))), t + 2, 500}});
    return p;
  }();
  return path;
}

// Columns are time, source, destination, IP length, protocol and info. 33 is 20 bytes of IPv4
// header, 8 of UDP and the 5 of "query" or "other"; the SYN-ACK without payload is 20 + 20 = 40.
const char* kSampleRows =
    "9:05:07.042\t10.0.0.1\t10.0.0.2\t33\tUDP\t5353 > 53\n"
    "9:05:08.000\t10.0.0.2\t10.0.0.1\t40\tTCP\t80 > 40000 [SYN, ACK] Seq=7 Ack=8 Window=512\n"
    "9:05:09.000\t10.0.0.1\t10.0.0.2\t33\tUDP\t5353 > 54\n";

TEST(Cli, ReadsAFilePrintingEachRowAndTheCountsAtTheEnd) {
  const auto r = test::Run({kCli, "-r", SampleFile()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kSampleRows);
  // Rows go to standard output and the closing counts to standard error, ending with the file's
  // frames read and rows.
  EXPECT_EQ(r.err,
            "3 datagrams received\n3 stored\n0 dropped by the filters\n0 malformed\n"
            "0 dropped by the kernel\n1 frames without an IP datagram\n" +
                SampleFile() + ": 4 frames read, 3 rows\n");
}

TEST(Cli, QuietCountAndExport) {
  const std::string out = TempPath("export.tsv");
  auto r = test::Run({kCli, "-q", "-r", SampleFile(), "--export", out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string exported = ReadWhole(out);
  // The export must begin with the header; rfind at position 0 tests for a prefix.
  EXPECT_EQ(exported.rfind(std::string(kExportHeader), 0), 0u);
  // Export rows add the payload length and its data to the printed columns and end in CRLF.
  EXPECT_NE(exported.find("9:05:07.042\t10.0.0.1\t10.0.0.2\t33\tUDP\t5353 > 53\t5\tquery\r\n"),
            std::string::npos);
  // Header plus three rows.
  EXPECT_EQ(Lines(exported), 4);

  // -c stops at exactly COUNT stored rows.
  r = test::Run({kCli, "-r", SampleFile(), "-c", "2", "--export", out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // -c 2 prints two rows, stores two and exports the header plus two.
  EXPECT_EQ(Lines(r.out), 2);
  EXPECT_NE(r.err.find("\n2 stored\n"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(ReadWhole(out)), 3);
}

TEST(Cli, SettingsFileFiltersTheCapture) {
  AppSettings settings;
  // Excluding UDP port 54 drops the third datagram and nothing else.
  settings.Filters.UDPPortEnabled = true;
  settings.Filters.UDPPortExclude = true;
  settings.Filters.UDPPort = 54;
  const std::string ini = TempPath("filters.ini");
  ASSERT_TRUE(SaveSettings(ini, settings).ok);
  const auto r = test::Run({kCli, "-r", SampleFile(), "--settings", ini});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 2);
  EXPECT_EQ(r.out.find("5353 > 54"), std::string::npos);
  EXPECT_NE(r.err.find("\n1 dropped by the filters\n"), std::string::npos) << r.err;

  const auto missing = test::Run({kCli, "-r", SampleFile(), "--settings", TempPath("none.ini")});
  // A settings file that does not exist is a run failure, status 1, not an argument error.
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("none.ini"), std::string::npos) << missing.err;
}

// The three lists place the filter words differently yet must give the same single row, the
// datagram to port 54.
TEST(Cli, TheExpressionFiltersAFileAndALiveCapture) {
  // Options before, between and after the words; "--" lets a word begin
  // with "-".
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", SampleFile(), "udp", "and", "dst", "port", "54"},
        {"udp", "-r", SampleFile(), "and", "dst port 54"},
        {"-r", SampleFile(), "--", "udp", "and", "dst", "port", "54"}}) {
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = test::Run(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "9:05:09.000\t10.0.0.1\t10.0.0.2\t33\tUDP\t5353 > 54\n");
  }
  // An unbalanced parenthesis fails when the filter is compiled, with status 1.
  const auto bad = test::Run({kCli, "-r", SampleFile(), "port", "("});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_EQ(bad.err.rfind("Cannot start the sniffer!\n", 0), 0u) << bad.err;
  EXPECT_NE(bad.err.find("pcap_compile() ERROR: "), std::string::npos) << bad.err;

  // -c 1 ends the capture at the first datagram that passes; if the filter let everything through,
  // the row for 43300 would come first and the check below would fail.
  test::ChildProcess child({kCli, "-i", "lo", "-c", "1", "udp", "port", "43303"});
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  test::SendUdp(43300, 43301, "not this");
  test::SendUdp(43302, 43303, "this");
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\tUDP\t43302 > 43303\n"), std::string::npos) << r.out;
}

TEST(Cli, FailuresGiveTheirMessageAndExitStatus) {
  auto r = test::Run({kCli, "-r", TempPath("missing.pcap")});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lumacap-cli: " + TempPath("missing.pcap") + ": No such file or directory\n");
  // Standard input from /dev/null makes "-r -" read an empty file.
  r = test::Run({"/bin/sh", "-c", "exec \"$@\" < /dev/null", "sh", kCli, "-r", "-"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "lumacap-cli: standard input: the file is empty\n");

  // Interface names are not checked while parsing, so an unknown one fails only when capture
  // starts, with status 1.
  r = test::Run({kCli, "-i", "nosuch0", "-q"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Cannot start the sniffer!\n19: lumacap-capture ERROR: no such interface: nosuch0\n");

  // A bad argument: one line naming it and where to look, status 2.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } bad[] = {
      {{"-i", "lo", "-r", "x.pcap"}, "-i and -r exclude each other"},
      {{"-c", "none"}, "-c: COUNT must be a whole number above 0, not 'none'"},
      {{"-Z"}, "invalid option -- 'Z'"},
      {{"-s", "a.ini"}, "invalid option -- 's'"},
      {{"-r", SampleFile(), "-w"}, "option requires an argument -- 'w'"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> argv = {kCli};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    r = test::Run(argv);
    EXPECT_EQ(r.exit_code, 2) << c.line;
    EXPECT_EQ(r.err, "lumacap-cli: " + std::string(c.line) + "\nTry 'lumacap-cli --help'.\n");
    EXPECT_EQ(r.out, "");
  }
  for (const char* help : {"-h", "--help"}) {
    r = test::Run({kCli, help});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("Usage: lumacap-cli", 0), 0u);
    EXPECT_NE(r.out.find("--export FILE"), std::string::npos);
  }
}

TEST(Cli, VersionNamesTheProgramAndLibpcap) {
  const auto r = test::Run({kCli, "-V"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Four version numbers joined by dots, then libpcap's own version string on a second line.
  const std::string expected = "lumacap-cli " + std::to_string(kVersionMajor) + "." +
                               std::to_string(kVersionMinor) + "." +
                               std::to_string(kVersionRelease) + "." +
                               std::to_string(kVersionBuild) + "\n" + pcap_lib_version() + "\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(test::Run({kCli, "--version"}).out, expected);
}

// The test binary runs in a network namespace of its own, whose only
// interface is lo: the default because there is no other.
TEST(Cli, ListsTheInterfacesThatCanCapture) {
  const auto r = test::Run({kCli, "-D"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1.lo [127.0.0.1] (default)\n");
}

TEST(Cli, TheNumberThatDShowsSelectsItsInterface) {
  // -i 1 is the number -D gives lo.
  test::ChildProcess child({kCli, "-i", "1", "-c", "1"});
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  for (int i = 0; i < 3; ++i) test::SendUdp(43020, 43021, "by number");
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("\tUDP\t43020 > 43021\n"), std::string::npos) << r.out;

  // Numbers out of range are argument errors, status 2, and the message adds where the numbers
  // come from.
  for (const char* number : {"2", "0"}) {
    const auto refused = test::Run({kCli, "-i", number, "-q"});
    EXPECT_EQ(refused.exit_code, 2) << number;
    EXPECT_EQ(refused.err, "lumacap-cli: -i: there is no interface number " + std::string(number) +
                               "; lumacap-cli -D lists them\n");
    EXPECT_EQ(refused.out, "");
  }
}

TEST(Cli, LiveCaptureStopsAtItsCount) {
  test::ChildProcess child({kCli, "-i", "lo", "-c", "2"});
  // Once it says so, the handle is open and the kernel keeps what we send.
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  for (int i = 0; i < 5; ++i) test::SendUdp(43000, 43001, "live");
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Lines(r.out), 2) << r.out;
  // 32 is 20 + 8 + the 4 bytes of "live"; -c 2 stops after two of the five datagrams.
  EXPECT_NE(r.out.find("\t127.0.0.1\t127.0.0.1\t32\tUDP\t43000 > 43001\n"), std::string::npos);
}

// Every line but its time stamp.
std::vector<std::string> RowsWithoutTime(const std::string& out) {
  std::vector<std::string> rows;
  std::istringstream lines(out);
  // Keeps the tab that followed the time, so expected rows start with "\t".
  for (std::string line; std::getline(lines, line);) rows.push_back(line.substr(line.find('\t')));
  return rows;
}

TEST(Cli, LiveIPv6RowsAndAFilterThatSelectsThem) {
  // Skipped, with the reason, where the host has no usable IPv6.
  if (const std::string why = test::Ipv6Unavailable(); !why.empty()) GTEST_SKIP() << why;
  using test::Ip;
  {
    test::ChildProcess child({kCli, "-i", "lo", "-c", "5"});
    ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
    test::SendPing(0x4C57, 1, "ping", Ip::V6);
    test::SendUdp(43400, 43401, "udp", Ip::V6);
    test::SendUdpWithOptionHeaders(43402, 43403, "options");
    test::TcpExchange(43404, 43405, "tcp", Ip::V6);
    const auto r = child.Finish(10);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Five rows: the ping yields both its request and its reply, then the two UDP datagrams, then
    // the TCP SYN before -c 5 ends the capture. Lengths count 40 bytes of IPv6 header: 40 + 8 + 4
    // for the echo of "ping", 40 + 8 + 3 for "udp".
    const std::vector<std::string> rows = RowsWithoutTime(r.out);
    ASSERT_EQ(rows.size(), 5u) << r.out;
    EXPECT_EQ(rows[0], "\t::1\t::1\t52\tICMPv6\tType=128 Code=0 (echo request)");
    EXPECT_EQ(rows[1], "\t::1\t::1\t52\tICMPv6\tType=129 Code=0 (echo reply)");
    EXPECT_EQ(rows[2], "\t::1\t::1\t51\tUDP\t43400 > 43401");
    EXPECT_EQ(rows[3], "\t::1\t::1\t71\tUDP\t43402 > 43403");
    EXPECT_EQ(rows[4].rfind("\t::1\t::1\t", 0), 0u) << rows[4];
    EXPECT_NE(rows[4].find("\tTCP\t43404 > 43405 [SYN] Seq="), std::string::npos) << rows[4];
  }
  // Only IPv6 UDP passes: not the IPv4 datagram nor the echo sent first.
  test::ChildProcess child({kCli, "-i", "lo", "-c", "2", "ip6", "and", "udp"});
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  for (int round = 0; round < 2; ++round) {
    test::SendUdp(43410, 43411, "v4");
    test::SendPing(0x4C58, static_cast<std::uint16_t>(round), "ping", Ip::V6);
    test::SendUdp(43412, 43413, "v6", Ip::V6);
  }
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(RowsWithoutTime(r.out),
            std::vector<std::string>(2, "\t::1\t::1\t50\tUDP\t43412 > 43413"));
}

TEST(Cli, InterruptOrTimeLimitEndsALiveCaptureKeepingEveryRow) {
  const std::string out = TempPath("live.tsv");
  test::ChildProcess child({kCli, "-i", "lo", "--export", out});
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  for (int i = 0; i < 5; ++i) test::SendUdp(43100, 43101, "live");
  // Rows are printed live; stop once the first one shows.
  ASSERT_TRUE(child.WaitForOut("\n"));
  // Interrupting after the first row shows rows are printed while capturing, not at the end.
  child.Signal(SIGINT);
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const int rows = Lines(r.out);
  EXPECT_GT(rows, 0);
  // Every printed row was stored and exported: the export holds one header line more than the
  // output.
  EXPECT_NE(r.err.find("\n" + std::to_string(rows) + " stored\n"), std::string::npos) << r.err;
  EXPECT_EQ(Lines(ReadWhole(out)), rows + 1);

  const auto start = std::chrono::steady_clock::now();
  // --duration 0.3 must end the run by itself; 10 seconds is the run's own timeout, 5 seconds the
  // bound checked.
  const auto timed = test::Run({kCli, "-i", "lo", "--duration", "0.3", "-q"}, 10);
  EXPECT_EQ(timed.exit_code, 0) << timed.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// A capture file of `rows` UDP datagrams, made once per size.
std::string ManyRowsFile(int rows) {
  // Kept from an earlier call of the same size, so each size is written once per test folder.
  const std::string path = TempPath("rows-" + std::to_string(rows) + ".pcap");
  if (!std::filesystem::exists(path)) {
    const fixtures::Bytes frame =
        fixtures::Frame(DLT_EN10MB, fixtures::UdpIpDatagram(5353, 53, fixtures::Text("query")));
    fixtures::PcapWriter file(path, DLT_EN10MB);
    // 1000 frames per second: frame i gets second 1700000000 + i / 1000 and i % 1000 as its
    // fraction.
    for (int i = 0; i < rows; ++i) file.Write({frame, 1700000000 + i / 1000, i % 1000});
    file.Close();
  }
  return path;
}

// The number before " stored" in the closing counts; -1 when missing.
long Stored(const std::string& err) {
  const std::size_t at = err.find(" stored\n");
  if (at == std::string::npos) return -1;
  const std::size_t line = err.rfind('\n', at);
  return std::stol(err.substr(line == std::string::npos ? 0 : line + 1));
}

// Runs the program through the shell with `redirect` applied to it first.
test::ChildProcess::Result RunRedirected(const std::string& redirect,
                                         const std::vector<std::string>& args) {
  // sh receives "sh" as $0 and the program with its arguments as $@; exec replaces the shell, so
  // the redirection applies to the program itself.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" " + redirect, "sh", kCli};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::Run(argv);
}

TEST(Cli, ASettingsFileThatCannotBeReadIsRefused) {
  const std::string huge = TempPath("huge.ini");
  std::ofstream(huge) << "[FILTERS_UDP_PORT]\nEnabled=1\n";
  // Grows the file to one byte past 16 MiB, (16 << 20) + 1 = 16777217 bytes, which the test
  // expects refused as too large.
  ASSERT_EQ(::truncate(huge.c_str(), (16 << 20) + 1), 0);
  // TempPath("") is the test folder itself, hence "Is a directory"; /dev/zero exists but is not a
  // regular file.
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {TempPath("none.ini"), "No such file or directory"},
      {TempPath(""), "Is a directory"},
      {"/dev/zero", "Not a regular file"},
      {huge, "File too large"},
  };
  // Each refusal exits 1 naming the path and the system's reason, and no row is printed.
  for (const auto& c : cases) {
    const auto r = test::Run({kCli, "-r", SampleFile(), "--settings", c.path});
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_EQ(r.err,
              "lumacap-cli: cannot read the settings file " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// The export of a capture file, as lumacap-cli writes it; `extra` goes before
// the file (a capture filter, -c).
std::string ExportOf(const std::string& capture, const std::string& name,
                     const std::vector<std::string>& extra = {}) {
  const std::string out = TempPath(name);
  // -q keeps rows off standard output; extra goes after the capture file, where filter words and
  // -c are accepted.
  std::vector<std::string> argv = {kCli, "-q", "--export", out, "-r", capture};
  argv.insert(argv.end(), extra.begin(), extra.end());
  const auto r = test::Run(argv);
  EXPECT_EQ(r.exit_code, 0) << capture << ": " << r.err;
  return ReadWhole(out);
}

TEST(Cli, APcapFileSavedWithWHoldsEveryStoredDatagram) {
  // The sample's export, header plus three rows, is what each saved file must reproduce.
  const std::string original = ExportOf(SampleFile(), "original.tsv");
  ASSERT_EQ(Lines(original), 4);

  // To a file, the rows still printed.
  const std::string saved = TempPath("saved.pcap");
  auto r = test::Run({kCli, "-r", SampleFile(), "-w", saved});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, kSampleRows);
  // Exporting the saved pcap must give exactly the same text as exporting the original.
  EXPECT_EQ(ExportOf(saved, "from-saved.tsv"), original);

  // To standard output, which then carries the file alone.
  const std::string piped = TempPath("piped.pcap");
  // -w - sends the pcap stream to standard output, redirected here into a file, and no rows are
  // printed there.
  r = RunRedirected("> '" + piped + "'", {"-r", SampleFile(), "-w", "-"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(ExportOf(piped, "from-piped.tsv"), original);

  // Only what was stored: -c ends it at one row.
  r = test::Run({kCli, "-q", "-r", SampleFile(), "-c", "1", "-w", saved});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // -c 1 stored one datagram, so the saved file exports to the header plus one row.
  EXPECT_EQ(Lines(ExportOf(saved, "one.tsv")), 2);
}

TEST(Cli, AFullPcapFileStopsTheCaptureAndKeepsItsWholeRecords) {
  const std::string saved = TempPath("full.pcap");
  // The file size limit stands in for a full disk; SIGXFSZ ignored, so that
  // writing past it fails with EFBIG instead of ending the program.
  const auto r = test::Run({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$@\"", "sh", kCli,
                            "-q", "-r", ManyRowsFile(20000), "-w", saved});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\nlumacap-cli: cannot write the pcap file " + saved + ": File too large\n"),
            std::string::npos)
      << r.err;
  // Storing fewer than all 20000 shows the capture stopped at the failed write.
  EXPECT_LT(Stored(r.err), 20000) << "the capture went on";
  // The file must still read cleanly: what was written ends at a whole record.
  const auto read = test::Run({kCli, "-r", saved});
  EXPECT_EQ(read.exit_code, 0) << read.err;  // no record cut off
  EXPECT_GT(Lines(read.out), 0);
}

// A pcap file or FIFO that another user put in a shared folder (like /tmp),
// open for anyone to write, is not written into: its owner would read the
// capture. Root is refused as anyone else is; the folder owner's file is
// written as any other.
TEST(Cli, WRefusesAFileOrFifoAnotherUserPlantedInASharedFolder) {
  const std::string setpriv = "/usr/bin/setpriv";
  ASSERT_TRUE(std::filesystem::exists(setpriv));
  // The other users reach the shared folder and read the capture file.
  ASSERT_EQ(::chmod(TempPath("").c_str(), 0755), 0);
  const std::string shared = TempPath("sticky");
  std::filesystem::remove_all(shared);
  // chmod afterwards sets 01777 exactly, sticky bit and world write, which a mode given to mkdir
  // would have had masked by the umask.
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string target = shared + "/plant.pcap";

  // 65534 matches the --reuid and --regid given to setpriv below; 65533 is a third user who only
  // owns planted files.
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kThird = 65533;
  // The last case plants as uid 0, which created the shared folder, and that file is written into.
  const struct {
    const char* what;
    uid_t planter;
    bool by_nobody;  // else root runs the capture
    bool fifo;
    bool refused;
  } cases[] = {
      {"nobody's file, root's capture", kNobody, false, false, true},
      {"nobody's FIFO, root's capture", kNobody, false, true, true},
      {"a third user's file, nobody's capture", kThird, true, false, true},
      {"a third user's FIFO, nobody's capture", kThird, true, true, true},
      {"the folder owner's file, nobody's capture", 0, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(target);
    int reader = -1;  // the planter's, on a FIFO
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(target.c_str(), 0666), 0);
      // O_NONBLOCK lets the planter's read end open without a writer; it stays open so any byte
      // the program wrote would be readable afterwards.
      reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
    } else {
      std::ofstream(target) << "x\n";
    }
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    // World-writable and owned by the planter, so only the ownership in a shared folder can be the
    // reason for refusing it.
    ASSERT_EQ(::chown(target.c_str(), c.planter, c.planter), 0);

    std::vector<std::string> argv;
    if (c.by_nobody) {
      // setpriv sets the real and effective user and group to 65534 and clears the supplementary
      // groups before running the program.
      argv = {setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    argv.insert(argv.end(), {kCli, "-q", "-r", SampleFile(), "-w", target});
    const auto r = test::Run(argv);
    if (c.refused) {
      EXPECT_EQ(r.exit_code, 1);
      // The refusal names FIFO or file and the path, and a planted file keeps its "x\n".
      EXPECT_EQ(r.err, "lumacap-cli: cannot write the pcap file " + target +
                           ": Not writing to the " + (c.fifo ? "FIFO " : "file ") + target +
                           ": it belongs to another user in a shared folder\n");
      if (!c.fifo) {
        EXPECT_EQ(ReadWhole(target), "x\n");
      }
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // An accepted file holds the whole sample: header plus three rows when exported.
      EXPECT_EQ(Lines(ExportOf(target, "planted.tsv")), 4);
    }
    if (reader >= 0) {
      char byte = 0;
      // With O_NONBLOCK, read returns -1 or 0 when nothing was written, both at most 0.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "the planter read the capture";
      ::close(reader);
    }
  }
}

TEST(Cli, ALiveCaptureReachesThePcapFileWhileItRunsAndWhenInterrupted) {
  const std::string saved = TempPath("live.pcap");
  std::filesystem::remove(saved);
  test::ChildProcess child({kCli, "-i", "lo", "-w", saved});
  ASSERT_TRUE(child.WaitForErr("Capturing on lo\n"));
  test::SendUdp(43200, 43201, "first");
  ASSERT_TRUE(child.WaitForOut("\n"));
  // Flushed within a tick, long before the capture ends.
  std::string rows;
  // Polls for up to 100 × 20 ms = 2 s while the capture still runs, so the row must have been
  // flushed, not written at exit.
  for (int i = 0; i < 100 && Lines(rows) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rows = test::Run({kCli, "-r", saved}).out;
  }
  EXPECT_NE(rows.find("\tUDP\t43200 > 43201\n"), std::string::npos) << rows;

  for (int i = 0; i < 3; ++i) test::SendUdp(43202, 43203, "more");
  ASSERT_TRUE(child.WaitForOut("43202 > 43203\n"));
  child.Signal(SIGINT);
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const auto read = test::Run({kCli, "-r", saved});
  EXPECT_EQ(read.exit_code, 0) << read.err;
  // After the interrupt the file holds as many records as the closing counts say were stored.
  EXPECT_EQ(Lines(read.out), Stored(r.err));
}

TEST(Cli, OutputTargetsAreCheckedBeforeTheCaptureStarts) {
  const std::string input = TempPath("input.pcap");
  std::filesystem::copy_file(SampleFile(), input,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string before = ReadWhole(input);
  const std::string settings = TempPath("settings.ini");
  std::ofstream(settings) << "[GLOBAL]\n";
  const std::string read_only = TempPath("read-only.tsv");
  std::ofstream(read_only) << "kept\n";
  // 0444 makes the file unwritable; its "kept" content must survive every refused run.
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const std::string link = TempPath("link-to-input.pcap");
  const std::string hard = TempPath("hard-link-to-input.pcap");
  std::filesystem::remove(link);
  std::filesystem::remove(hard);
  // A symbolic and a hard link give the capture file two more names; each must be recognized as
  // the same file.
  std::filesystem::create_symlink(input, link);
  std::filesystem::create_hard_link(input, hard);

  const struct {
    std::string target;
    const char* reason;
  } cases[] = {
      {"/nonexistent/dir/out.tsv", "No such file or directory"},
      {TempPath(""), "Is a directory"},
      {"/dev/null", "Not a regular file"},
      {read_only, "Permission denied"},
      {input, "it is the capture file being read"},
      {link, "it is the capture file being read"},
      {hard, "it is the capture file being read"},
      {settings, "it is the settings file"},
  };
  // Every case uses --export and must fail with status 1 before any row is printed.
  for (const auto& c : cases) {
    const auto r = test::Run({kCli, "-r", input, "--settings", settings, "--export", c.target});
    EXPECT_EQ(r.exit_code, 1) << c.target;
    EXPECT_EQ(r.err,
              "lumacap-cli: cannot write the export file " + c.target + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "");  // nothing was captured only to be lost
  }
  // The pcap file of -w is emptied when it is opened: it must be none of the
  // files the run reads, nor the export file, whichever name leads to it.
  const std::string fresh = TempPath("fresh.pcap");
  // fresh must not exist, so the clash between -w fresh and the export named through /./ is found
  // while the file does not exist yet, and it is never created, as checked after the loop.
  std::filesystem::remove(fresh);
  const struct {
    std::vector<std::string> args;
    std::string line;
  } pcap_cases[] = {
      {{"-w", input},
       "cannot write the pcap file " + input + ": it is the capture file being read"},
      {{"-w", link}, "cannot write the pcap file " + link + ": it is the capture file being read"},
      {{"-w", hard}, "cannot write the pcap file " + hard + ": it is the capture file being read"},
      {{"-w", settings}, "cannot write the pcap file " + settings + ": it is the settings file"},
      // Not there yet, named two ways.
      {{"-w", fresh, "--export", TempPath("") + "/./fresh.pcap"},
       "cannot write the export file " + TempPath("") + "/./fresh.pcap" +
           ": it is also the pcap file (-w)"},
      {{"-w", "/nonexistent/dir/out.pcap"},
       "cannot write the pcap file /nonexistent/dir/out.pcap: No such file or directory"},
  };
  for (const auto& c : pcap_cases) {
    std::vector<std::string> argv = {kCli, "-r", input, "--settings", settings};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = test::Run(argv);
    EXPECT_EQ(r.exit_code, 1) << c.line;
    EXPECT_EQ(r.err, "lumacap-cli: " + c.line + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // Standard output appending to the file being read would feed the capture
  // its own output without end.
  const auto appended = RunRedirected(">> '" + input + "'", {"-r", input, "-w", "-"});
  EXPECT_EQ(appended.exit_code, 1);
  EXPECT_EQ(appended.err,
            "lumacap-cli: cannot write the pcap file standard output: it is the capture file "
            "being read\n");
  // None of the refused runs changed the input or the read-only file.
  EXPECT_TRUE(ReadWhole(input) == before);
  EXPECT_EQ(ReadWhole(read_only), "kept\n");

  // The same file read from standard input.
  const auto r = RunRedirected("< '" + input + "'", {"-r", "-", "--export", hard});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("it is the capture file being read"), std::string::npos) << r.err;
}

TEST(Cli, AnExportThatFailsAtTheEndNamesTheFile) {
  // A capture file that ends only when the test says so.
  const std::string fifo = TempPath("slow.pcap");
  const std::string whole = TempPath("slow-content.pcap");
  fixtures::WritePcap(
      whole, DLT_EN10MB, 65535,
      {{fixtures::Frame(DLT_EN10MB, fixtures::UdpIpDatagram(5353, 53, fixtures::Text("query"))),
        1700000000, 0}});
  std::filesystem::remove(fifo);
  // A FIFO ends only when its writer closes, so the test decides when the capture ends.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = TempPath("at-the-end.tsv");
  std::ofstream(out) << "an earlier export\n";

  test::ChildProcess child({kCli, "-r", fifo, "--export", out});
  // Opening for writing waits until the child opens the FIFO for reading.
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string bytes = ReadWhole(whole);
  ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // The first row shows the export file was accepted at the start.
  ASSERT_TRUE(child.WaitForOut("\n"));
  // Writable when the capture started, read-only by its end.
  ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
  ::close(writer);
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\nUnable to export " + out + ". Exception: Permission denied.\n"),
            std::string::npos)
      << r.err;
  // The failed export leaves the earlier content in place, not a partial file.
  EXPECT_EQ(ReadWhole(out), "an earlier export\n");
}

TEST(Cli, AReaderThatGoesAwayStopsTheCaptureAndTheStoredRowsAreExported) {
  const std::string out = TempPath("closed-output.tsv");
  // head -n 1 exits after one line, closing the pipe; the braces let the shell report the
  // program's status on standard error.
  const auto r = test::Run({"/bin/sh", "-c", "{ \"$@\"; echo \"status $?\" >&2; } | head -n 1",
                            "sh", kCli, "-r", ManyRowsFile(20000), "--export", out});
  EXPECT_EQ(Lines(r.out), 1);
  EXPECT_NE(r.err.find("\nstatus 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nlumacap-cli: standard output was closed after "), std::string::npos)
      << r.err;
  const long stored = Stored(r.err);
  ASSERT_GT(stored, 0) << r.err;
  // Rows stored before the pipe closed are still exported: header plus stored.
  EXPECT_EQ(Lines(ReadWhole(out)), stored + 1);
}

// A reader that takes nothing (a terminal that was stopped, a pipe into a
// program that hangs): an interrupt still ends the run and keeps every
// stored row, both while rows are still read from the file and once only
// printing is left.
TEST(Cli, InterruptEndsTheRunWhenNobodyReadsTheOutput) {
  // Two file sizes cover the two moments named in the comment above.
  for (const int rows : {5000, 60000}) {
    SCOPED_TRACE(rows);
    const std::string fifo = TempPath("unread-" + std::to_string(rows));
    const std::string out = TempPath("unread-" + std::to_string(rows) + ".tsv");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opened first and without blocking, so the shell's open of the FIFO for writing finds a
    // reader; nothing is ever read from it.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    test::ChildProcess child({"/bin/sh", "-c", "exec \"$@\" > \"$0\"", fifo, kCli, "-r",
                              ManyRowsFile(rows), "--export", out});
    // Wait until the pipe is full and stays so.
    int held = 0;
    // Polls every 10 ms, up to 1000 times, until the queued byte count stays the same and above
    // zero for 30 polls in a row, about 300 ms.
    for (int i = 0, same = 0; i < 1000 && same < 30; ++i) {
      int now = 0;
      ASSERT_EQ(::ioctl(reader, FIONREAD, &now), 0);
      same = now == held && now > 0 ? same + 1 : 0;
      held = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // At least 4096 bytes waiting shows the output is really backed up.
    ASSERT_GE(held, 4096);
    child.Signal(SIGINT);
    const auto r = child.Finish(10);
    ::close(reader);
    // Not timing out shows the interrupt was honored while writes were blocked.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const long stored = Stored(r.err);
    EXPECT_GT(stored, 0) << r.err;
    EXPECT_EQ(Lines(ReadWhole(out)), stored + 1);
  }
}

// Input that stops coming: a FIFO nobody opened for writing, a pipe that is
// silent before its first byte, and one that goes silent after some rows.
TEST(Cli, InterruptEndsTheRunWhileTheInputIsSilent) {
  const std::string fifo = TempPath("silent.fifo");
  const std::string out = TempPath("silent.tsv");
  std::ifstream sample(SampleFile(), std::ios::binary);
  const std::string capture{std::istreambuf_iterator<char>(sample), {}};

  // NoWriter has the program open the FIFO by path with no writer; NothingWritten and SomeRows
  // have a shell open it as standard input while the program reads "-".
  enum class Input { NoWriter, NothingWritten, SomeRows };
  for (const Input input : {Input::NoWriter, Input::NothingWritten, Input::SomeRows}) {
    SCOPED_TRACE(static_cast<int>(input));
    std::filesystem::remove(fifo);
    std::filesystem::remove(out);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Held open for writing (O_RDWR does not wait for a reader), never closed
    // before the signal: the program sees no end of its input.
    const int writer =
        input == Input::NoWriter ? -1 : ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (input != Input::NoWriter) {
      ASSERT_GE(writer, 0);
    }
    if (input == Input::SomeRows) {
      ASSERT_EQ(::write(writer, capture.data(), capture.size()),
                static_cast<ssize_t>(capture.size()));
    }
    std::unique_ptr<test::ChildProcess> child;
    if (input == Input::NoWriter) {
      child = std::make_unique<test::ChildProcess>(
          std::vector<std::string>{kCli, "-r", fifo, "--export", out});
    } else {
      child = std::make_unique<test::ChildProcess>(std::vector<std::string>{
          "/bin/sh", "-c", "exec \"$@\" < \"$0\"", fifo, kCli, "-r", "-", "--export", out});
    }
    if (input == Input::SomeRows) {
      ASSERT_TRUE(child->WaitForOut("\n")) << "no row";
    }
    // Gives the program time to block on its read before the signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child->Signal(SIGINT);
    const auto r = child->Finish(5);
    if (writer >= 0) ::close(writer);
    EXPECT_FALSE(r.timed_out);
    // Only here is the status checked; the other inputs must merely end within the 5 seconds.
    if (input == Input::SomeRows) {
      // The capture was running: it ends like a Stop, its rows exported.
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(Lines(ReadWhole(out)), 4);
    }
  }
}

TEST(Cli, ClosedStandardStreamsAreNotTakenByTheCapture) {
  const std::string out = TempPath("closed-streams.tsv");
  for (const char* redirect : {">&-", "<&-"}) {
    // Closing standard output or input before the start must not change the counts or the export.
    const auto r = RunRedirected(redirect, {"-r", SampleFile(), "--export", out});
    EXPECT_EQ(r.exit_code, 0) << redirect << ": " << r.err;
    EXPECT_EQ(r.err,
              "3 datagrams received\n3 stored\n0 dropped by the filters\n0 malformed\n"
              "0 dropped by the kernel\n1 frames without an IP datagram\n" +
                  SampleFile() + ": 4 frames read, 3 rows\n");
    EXPECT_EQ(Lines(ReadWhole(out)), 4);
  }

  // A pcap stream for a closed standard output would go nowhere: a failure,
  // as when its reader goes away, found before anything is captured.
  std::filesystem::remove(out);
  // Standard output closed while -w - targets it fails with status 1, and the export file is never
  // created.
  const auto r = RunRedirected(">&-", {"-r", SampleFile(), "-w", "-", "--export", out});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "lumacap-cli: standard output is closed; the pcap stream (-w -) has nowhere to go\n");
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace lumacap
