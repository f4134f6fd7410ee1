// The real helper refusing to start: a refused command line (status 2), an
// interface it cannot open (status 1), each with one "error" line.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "helper_process.h"

namespace lumacap::test {
namespace {

bool Printable(const std::string& line) {
  for (const char c : line) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// Runs the helper to its end; its one status line goes to `line`.
int RunForLine(const HelperStart& start, std::string& line) {
  HelperProcess helper(start);
  const int status = helper.Finish();
  const std::vector<std::string> lines = helper.ErrLines();
  EXPECT_EQ(lines.size(), 1u) << helper.Err();
  EXPECT_EQ(helper.Out(), "");
  line = lines.empty() ? "" : lines.front();
  return status;
}

TEST(HelperSetUp, RefusedCommandLinesEndWithStatusTwoAndOneCleanLine) {
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"-y"}, "error 22 usage: unknown option -y (lumacap-capture [-i INTERFACE] [-f] [-x | -X])"},
      // Started by hand, not by an SSH server: no connection to leave out.
      {{"-x"}, "error 22 SSH_CONNECTION is not set, so the SSH connection cannot be left out"},
      {{"-f", "-f"}, "error 22 usage: option -f given twice"},
      {{"-i"}, "error 22 usage: option -i needs an interface name"},
      {{"-i", "lo", "extra"}, "error 22 usage: unexpected argument extra"},
      {{"-i", "lo", "-i", "lo"}, "error 22 usage: option -i given twice"},
      {{"-i", ""}, "error 22 interface name is empty"},
      {{"-i", "abcdefghijklmnop"}, "error 22 interface name too long (at most 15 bytes)"},
      {{"-i", "../x"}, "error 22 interface name contains '/'"},
      {{"-i", "a\x1b[2Jb"}, "error 22 interface name contains a control byte"},
      {{"-i", "\xc3\xa9th0"}, "error 22 interface name contains a byte outside ASCII"},
      // Echoed, escaped and cut.
      {{"-\x1b[2J\n"}, "error 22 usage: unknown option -\\x1b[2J\\x0a ("},
      {{std::string(100000, '-')}, "error 22 usage: unknown option ------"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::string line;
    EXPECT_EQ(RunForLine({.args = c.args}, line), 2);
    EXPECT_EQ(line.rfind(c.expected, 0), 0u) << line;
    EXPECT_TRUE(Printable(line)) << line;
    EXPECT_LE(line.size(), 1000u);
  }
}

// The variable comes from whoever starts the helper: a value that is not
// the four strict fields is refused, and none of it is echoed.
TEST(HelperSetUp, AMalformedSshConnectionIsRefusedWithoutEchoingIt) {
  for (const std::string value :
       {"10.0.0.2 1 10.0.0.1", "10.0.0.2 1 10.0.0.1 22) or (tcp", "\x1b[2J 1 2 3"}) {
    SCOPED_TRACE(value);
    std::string line;
    EXPECT_EQ(
        RunForLine({.args = {"-x", "-i", "lo"}, .environment = {"SSH_CONNECTION=" + value}}, line),
        2);
    EXPECT_EQ(line,
              "error 22 SSH_CONNECTION is not \"CLIENT_IP CLIENT_PORT SERVER_IP SERVER_PORT\", so "
              "the SSH connection cannot be left out of the capture");
  }
}

TEST(HelperSetUp, AnInterfaceThatCannotBeOpenedIsNamedWithTheReason) {
  std::string line;
  EXPECT_EQ(RunForLine({.args = {"-i", "nosuch0"}}, line), 1);
  EXPECT_EQ(line, "error 19 no such interface: nosuch0");
  // No interface is up at all: nothing to choose automatically.
  EXPECT_EQ(RunForLine({.own_network = true}, line), 1);
  EXPECT_EQ(line, "error 99 getifaddrs() ERROR: no interface that is up has an IPv4 address");
}

TEST(HelperSetUp, WithoutThePrivilegeToCaptureTheSystemsReasonIsReported) {
  // The build tree may lie in a folder that user 65534 cannot enter.
  char pattern[] = "/tmp/lumacap-helper-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string copy = folder + "/lumacap-capture";
  std::filesystem::copy_file(LUMACAP_CAPTURE_HELPER_PATH, copy);
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);

  // Named, and the automatic choice (lo, in our namespace).
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-i", "lo"}, {}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    std::string line;
    EXPECT_EQ(RunForLine({.args = args, .program = copy, .as_nobody = true}, line), 1);
    EXPECT_EQ(line.rfind("error 1 pcap_activate() ERROR: ", 0), 0u) << line;
    EXPECT_NE(line.find("Operation not permitted"), std::string::npos) << line;
  }
  std::filesystem::remove_all(folder);
}

TEST(HelperSetUp, AStreamToATerminalIsRefused) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string line;
  EXPECT_EQ(RunForLine({.args = {"-i", "lo"}, .stdout_fd = slave}, line), 2);
  EXPECT_EQ(line.rfind("error 22 usage: standard output is a terminal", 0), 0u) << line;
  close(slave);
  close(master);
}

}  // namespace
}  // namespace lumacap::test
