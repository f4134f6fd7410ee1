// lumacap-cli as its users run it: the built program as a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/dlt.h>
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
  EXPECT_EQ(r.err,
            "Cannot start the sniffer!\n19: lumacap-capture ERROR: no such interface: nosuch0\n");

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

// A capture file of `rows` UDP datagrams, made once per size.
std::string ManyRowsFile(int rows) {
  const std::string path = test::TempPath("rows-" + std::to_string(rows) + ".pcap");
  if (!std::filesystem::exists(path)) {
    std::vector<test::FileFrame> frames;
    const test::Bytes frame = test::Frame(DLT_EN10MB, test::UdpDatagram(5353, 53, "query"));
    for (int i = 0; i < rows; ++i) frames.push_back({frame, 1700000000 + i / 1000, i % 1000});
    test::WritePcap(path, DLT_EN10MB, 65535, frames);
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
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" " + redirect, "sh", kCli};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::Run(argv);
}

TEST(Cli, ASettingsFileThatCannotBeReadIsRefused) {
  const std::string huge = test::TempPath("huge.ini");
  std::ofstream(huge) << "[FILTERS_UDP_PORT]\nEnabled=1\n";
  ASSERT_EQ(::truncate(huge.c_str(), (16 << 20) + 1), 0);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {test::TempPath("none.ini"), "No such file or directory"},
      {test::TempPath(""), "Is a directory"},
      {"/dev/zero", "Not a regular file"},
      {huge, "File too large"},
  };
  for (const auto& c : cases) {
    const auto r = test::Run({kCli, "-r", SampleFile(), "-s", c.path});
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_EQ(r.err,
              "lumacap-cli: cannot read the settings file " + c.path + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "");
  }
}

TEST(Cli, OutputTargetsAreCheckedBeforeTheCaptureStarts) {
  const std::string input = test::TempPath("input.pcap");
  std::filesystem::copy_file(SampleFile(), input,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string before = ReadWhole(input);
  const std::string settings = test::TempPath("settings.ini");
  std::ofstream(settings) << "[GLOBAL]\n";
  const std::string read_only = test::TempPath("read-only.tsv");
  std::ofstream(read_only) << "kept\n";
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const std::string link = test::TempPath("link-to-input.pcap");
  const std::string hard = test::TempPath("hard-link-to-input.pcap");
  std::filesystem::remove(link);
  std::filesystem::remove(hard);
  std::filesystem::create_symlink(input, link);
  std::filesystem::create_hard_link(input, hard);

  const struct {
    std::string target;
    const char* reason;
  } cases[] = {
      {"/nonexistent/dir/out.tsv", "No such file or directory"},
      {test::TempPath(""), "Is a directory"},
      {"/dev/null", "Not a regular file"},
      {read_only, "Permission denied"},
      {input, "it is the capture file being read"},
      {link, "it is the capture file being read"},
      {hard, "it is the capture file being read"},
      {settings, "it is the settings file"},
  };
  for (const auto& c : cases) {
    const auto r = test::Run({kCli, "-r", input, "-s", settings, "-w", c.target});
    EXPECT_EQ(r.exit_code, 1) << c.target;
    EXPECT_EQ(r.err,
              "lumacap-cli: cannot write the export file " + c.target + ": " + c.reason + "\n");
    EXPECT_EQ(r.out, "");  // nothing was captured only to be lost
  }
  EXPECT_TRUE(ReadWhole(input) == before);
  EXPECT_EQ(ReadWhole(read_only), "kept\n");

  // The same file read from standard input.
  const auto r = RunRedirected("< '" + input + "'", {"-r", "-", "-w", hard});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("it is the capture file being read"), std::string::npos) << r.err;
}

TEST(Cli, AnExportThatFailsAtTheEndNamesTheFile) {
  // A capture file that ends only when the test says so.
  const std::string fifo = test::TempPath("slow.pcap");
  const std::string whole = test::TempPath("slow-content.pcap");
  test::WritePcap(whole, DLT_EN10MB, 65535,
                  {{test::Frame(DLT_EN10MB, test::UdpDatagram(5353, 53, "query")), 1700000000, 0}});
  std::filesystem::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string out = test::TempPath("at-the-end.tsv");
  std::ofstream(out) << "an earlier export\n";

  test::ChildProcess child({kCli, "-r", fifo, "-w", out});
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const std::string bytes = ReadWhole(whole);
  ASSERT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(child.WaitForOut("\n"));
  // Writable when the capture started, read-only by its end.
  ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
  ::close(writer);
  const auto r = child.Finish(10);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("\nUnable to export " + out + ". Exception: Permission denied.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(ReadWhole(out), "an earlier export\n");
}

TEST(Cli, AReaderThatGoesAwayStopsTheCaptureAndTheStoredRowsAreExported) {
  const std::string out = test::TempPath("closed-output.tsv");
  const auto r = test::Run({"/bin/sh", "-c", "{ \"$@\"; echo \"status $?\" >&2; } | head -n 1",
                            "sh", kCli, "-r", ManyRowsFile(20000), "-w", out});
  EXPECT_EQ(Lines(r.out), 1);
  EXPECT_NE(r.err.find("\nstatus 1\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nlumacap-cli: standard output was closed after "), std::string::npos)
      << r.err;
  const long stored = Stored(r.err);
  ASSERT_GT(stored, 0) << r.err;
  EXPECT_EQ(Lines(ReadWhole(out)), stored + 1);
}

// A reader that takes nothing (a terminal that was stopped, a pipe into a
// program that hangs): an interrupt still ends the run and keeps every
// stored row, both while rows are still read from the file and once only
// printing is left.
TEST(Cli, InterruptEndsTheRunWhenNobodyReadsTheOutput) {
  for (const int rows : {5000, 60000}) {
    SCOPED_TRACE(rows);
    const std::string fifo = test::TempPath("unread-" + std::to_string(rows));
    const std::string out = test::TempPath("unread-" + std::to_string(rows) + ".tsv");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    test::ChildProcess child(
        {"/bin/sh", "-c", "exec \"$@\" > \"$0\"", fifo, kCli, "-r", ManyRowsFile(rows), "-w", out});
    // Wait until the pipe is full and stays so.
    int held = 0;
    for (int i = 0, same = 0; i < 1000 && same < 30; ++i) {
      int now = 0;
      ASSERT_EQ(::ioctl(reader, FIONREAD, &now), 0);
      same = now == held && now > 0 ? same + 1 : 0;
      held = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(held, 4096);
    child.Signal(SIGINT);
    const auto r = child.Finish(10);
    ::close(reader);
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
  const std::string fifo = test::TempPath("silent.fifo");
  const std::string out = test::TempPath("silent.tsv");
  std::ifstream sample(SampleFile(), std::ios::binary);
  const std::string capture{std::istreambuf_iterator<char>(sample), {}};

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
          std::vector<std::string>{kCli, "-r", fifo, "-w", out});
    } else {
      child = std::make_unique<test::ChildProcess>(std::vector<std::string>{
          "/bin/sh", "-c", "exec \"$@\" < \"$0\"", fifo, kCli, "-r", "-", "-w", out});
    }
    if (input == Input::SomeRows) {
      ASSERT_TRUE(child->WaitForOut("\n")) << "no row";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child->Signal(SIGINT);
    const auto r = child->Finish(5);
    if (writer >= 0) ::close(writer);
    EXPECT_FALSE(r.timed_out);
    if (input == Input::SomeRows) {
      // The capture was running: it ends like a Stop, its rows exported.
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(Lines(ReadWhole(out)), 4);
    }
  }
}

TEST(Cli, ClosedStandardStreamsAreNotTakenByTheCapture) {
  const std::string out = test::TempPath("closed-streams.tsv");
  for (const char* redirect : {">&-", "<&-"}) {
    const auto r = RunRedirected(redirect, {"-r", SampleFile(), "-w", out});
    EXPECT_EQ(r.exit_code, 0) << redirect << ": " << r.err;
    EXPECT_EQ(r.err,
              "3 datagrams received\n3 stored\n0 dropped by the filters\n0 malformed\n"
              "0 dropped by the kernel\n1 frames without an IPv4 datagram\n");
    EXPECT_EQ(Lines(ReadWhole(out)), 4);
  }
}

}  // namespace
}  // namespace lumacap
