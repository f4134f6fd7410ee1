// Live capture on another host over ssh, against an OpenSSH server of the
// test's own on 127.0.0.1 in the test's network namespace: the far side is
// this machine, so its rows can be compared with a local capture's.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/remote_command.h"
#include "capture/remote_target.h"
#include "capture/thread_sniffer.h"
#include "child_process.h"
#include "loopback_traffic.h"
#include "ssh_server.h"
#include "store_rows.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

const std::string kCli = LUMACAP_CLI_PATH;

// Table-driven check of ParseRemoteTarget. Each case either yields user, host, port and interface,
// or is refused with a message that must contain the case's error text. An accepted target with no
// port comes back with port 0, while an explicit ":0" is refused.
TEST(RemoteTarget, EveryPartIsCheckedBeforeSshSeesIt) {
  struct Case {
    const char* text;
    const char* user;  // nullptr: refused
    const char* host;
    int port;
    const char* interface;
    const char* error;
  };
  const Case cases[] = {
      {"ssh://web1", "", "web1", 0, "", ""},
      {"ssh://web1/eth0", "", "web1", 0, "eth0", ""},
      {"ssh://admin@web1:2222/eth0", "admin", "web1", 2222, "eth0", ""},
      {"ssh://10.0.0.1:1/any", "", "10.0.0.1", 1, "any", ""},
      {"ssh://[2001:db8::1]:65535/lo", "", "2001:db8::1", 65535, "lo", ""},
      {"ssh://[2001:db8::1]", "", "2001:db8::1", 0, "", ""},
      {"ssh://a.b-c_d", "", "a.b-c_d", 0, "", ""},
      {"ssh://", nullptr, "", 0, "", "host is empty"},
      {"ssh://-oProxyCommand=x", nullptr, "", 0, "", "contains \"=\""},
      {"ssh://-web1", nullptr, "", 0, "", "host begins with \"-\""},
      {"ssh://-l@web1", nullptr, "", 0, "", "user name begins with \"-\""},
      {"ssh://@web1", nullptr, "", 0, "", "user name is empty"},
      {"ssh://a:b@web1", nullptr, "", 0, "", "user name contains"},
      {"ssh://web1:0", nullptr, "", 0, "", "port 0 is not a number from 1 to 65535"},
      {"ssh://web1:65536", nullptr, "", 0, "", "port 65536"},
      {"ssh://web1:22x", nullptr, "", 0, "", "port 22x"},
      {"ssh://web1:", nullptr, "", 0, "", "port is empty"},
      {"ssh://web 1", nullptr, "", 0, "", "whitespace"},
      {"ssh://web1/eth0 x", nullptr, "", 0, "", "whitespace"},
      {"ssh://web1/eth\t0", nullptr, "", 0, "", "control byte"},
      {"ssh://web1/\xc3\xa9", nullptr, "", 0, "", "outside ASCII"},
      {"ssh://web1/", nullptr, "", 0, "", "interface name is empty"},
      // Names the helper's own check allows: they reach the far shell quoted.
      {"ssh://web1/$(reboot)", "", "web1", 0, "$(reboot)", ""},
      {"ssh://web1/a;b", "", "web1", 0, "a;b", ""},
      {"ssh://web1/eth0/x", nullptr, "", 0, "", "contains '/'"},
      {"ssh://web1/averyveryverylongname", nullptr, "", 0, "", "too long"},
      {"ssh://web;1", nullptr, "", 0, "", "host contains \";\""},
      {"ssh://[web1]", nullptr, "", 0, "", "no IPv6 address"},
      {"ssh://[::1", nullptr, "", 0, "", "lacks its \"]\""},
      {"ssh://[::1]x", nullptr, "", 0, "", "followed by more than a port"},
  };
  // Refused cases are matched by substring, so "port 65536" matches the longer message, and each
  // refused case needs a non-empty error text to test anything.
  for (const Case& c : cases) {
    const RemoteTargetParse parse = ParseRemoteTarget(c.text);
    if (c.user == nullptr) {
      EXPECT_FALSE(parse.target.has_value()) << c.text;
      EXPECT_NE(parse.error.find(c.error), std::string::npos) << c.text << ": " << parse.error;
      continue;
    }
    // ASSERT rather than EXPECT, so a missing target stops this iteration before parse.target is
    // dereferenced below.
    ASSERT_TRUE(parse.target.has_value()) << c.text << ": " << parse.error;
    EXPECT_EQ(parse.target->user, c.user) << c.text;
    EXPECT_EQ(parse.target->host, c.host) << c.text;
    EXPECT_EQ(parse.target->port, c.port) << c.text;
    EXPECT_EQ(parse.target->interface, c.interface) << c.text;
  }
  // The interface names the helper's own check allows, and no others.
  const char* names[] = {"$(reboot)", "a;b", "a'b", "a`b`", "a|b", "a&b", "a>b"};
  // Names the parser refuses are skipped. For each accepted one, such as "$(reboot)" or "a;b" from
  // the table, the last ssh argument must carry the name in its QuoteForShell form.
  for (const char* name : names) {
    const RemoteTargetParse parse = ParseRemoteTarget(std::string("ssh://web1/") + name);
    if (!parse.target) continue;
    // Taken: it reaches the far shell only quoted.
    const std::vector<std::string> args = SshArguments(*parse.target, {}, false);
    EXPECT_NE(args.back().find(QuoteForShell(name)), std::string::npos) << name;
  }
}

// Splits each text into words as a shell would, then quotes every word back with QuoteForShell and
// runs printf under /bin/sh. The shell's output, one word per line, must equal the split words, so
// splitting and quoting round-trip. An empty words vector means refusal, so "''" is listed as
// {""}.
TEST(RemoteCommand, WordsSplitHereComeBackWholeFromTheFarShell) {
  struct Case {
    const char* text;
    std::vector<std::string> words;  // empty: refused
  };
  const Case cases[] = {
      {"sudo -n tcpdump -U -w - -i eth0", {"sudo", "-n", "tcpdump", "-U", "-w", "-", "-i", "eth0"}},
      {"  a\t b  ", {"a", "b"}},
      {"'a b' \"c d\" e\\ f", {"a b", "c d", "e f"}},
      {"'it'\\''s' \"say \\\"hi\\\"\"", {"it's", "say \"hi\""}},
      {"$(reboot) `id` ; | & > $HOME *", {"$(reboot)", "`id`", ";", "|", "&", ">", "$HOME", "*"}},
      {"''", {""}},
      {"'open", {}},
      {"\"open", {}},
      {"end\\", {}},
      {"a\nb", {}},
      {"   ", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    std::string error;
    // As the cases show, a false return with an error comes from an unclosed quote, a trailing
    // backslash, a newline or a text with no words.
    const bool ok = SplitCommandWords(c.text, words, error);
    EXPECT_EQ(ok, !c.words.empty()) << c.text << ": " << error;
    if (!ok) continue;
    EXPECT_EQ(words, c.words) << c.text;
    // The far shell reads each quoted word back as it was.
    std::string line = "printf '%s\\n'";
    for (const std::string& word : words) line.append(" ").append(QuoteForShell(word));
    const auto r = test::Run({"/bin/sh", "-c", line});
    std::string expected;
    for (const std::string& word : words) expected.append(word).append("\n");
    EXPECT_EQ(r.out, expected) << c.text;
  }
}

// Checks the ssh argument vector. "-T" comes right after the program, and exactly two arguments
// follow "--": the host and the far command line. So neither can be read as an ssh option.
TEST(RemoteCommand, SshGetsNoOptionFromTheUser) {
  RemoteTarget target{"admin", "web1", 2222, "eth0"};
  const std::vector<std::string> args = SshArguments(target, {}, true);
  ASSERT_GE(args.size(), 4u);
  EXPECT_EQ(args[1], "-T");
  const auto dashes = std::find(args.begin(), args.end(), "--");
  ASSERT_NE(dashes, args.end());
  // Three elements from "--" to the end: "--" itself, the host and the remote command line.
  ASSERT_EQ(args.end() - dashes, 3);
  EXPECT_EQ(dashes[1], "web1");
  EXPECT_EQ(dashes[2], "exec 'lumacap-capture' '-x' '-i' 'eth0' '-f'");
  EXPECT_NE(std::find(args.begin(), dashes, "BatchMode=yes"), dashes);
  // "-p" and "-l" are looked up only before "--", so these values must be options carrying the
  // target's port and user.
  EXPECT_EQ(*(std::find(args.begin(), dashes, "-p") + 1), "2222");
  EXPECT_EQ(*(std::find(args.begin(), dashes, "-l") + 1), "admin");
  RemoteOptions command;
  // The word "it's" tests quoting of a single quote: it is closed, escaped as \' and reopened,
  // giving 'it'\''s'.
  command.command = {"sudo", "-n", "tcpdump", "it's"};
  // The far shell says when it starts the command.
  EXPECT_EQ(SshArguments({"", "web1", 0, ""}, command, false).back(),
            "echo 'lumacap: remote command started' >&2; exec 'sudo' '-n' 'tcpdump' 'it'\\''s'");
  // Where a person can answer, ssh may ask.
  RemoteOptions asking;
  // Batch mode off: BatchMode=yes must be absent from the whole vector.
  asking.batch_mode = false;
  const std::vector<std::string> asking_args = SshArguments(target, asking, false);
  EXPECT_EQ(std::find(asking_args.begin(), asking_args.end(), "BatchMode=yes"), asking_args.end());
}

// One ssh server serves the whole suite: it is created before the first test and deleted after the
// last. The ssh program variable is set to its wrapper for that span, so captures built inside
// this process connect through it, while CLI runs get their own program through Cli().
class RemoteCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The variable is set only after the server exists. TearDownTestSuite unsets it before
    // deleting the server, so it never names a wrapper that is gone.
    server_ = new test::SshServer();
    ::setenv(kSshProgramVariable, server_->Wrapper().c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::unsetenv(kSshProgramVariable);
    delete server_;
    server_ = nullptr;
  }
  // Each test stops at once if the server reported a problem, so capture checks are not blamed for
  // a broken server.
  void SetUp() override { ASSERT_EQ(server_->Problem(), ""); }

  // lumacap-cli with the given ssh program.
  static std::vector<std::string> Cli(const std::string& ssh, std::vector<std::string> args) {
    // /usr/bin/env sets the ssh program variable for the child alone. A test can hand in a
    // different wrapper, such as Wrapper(Client::UnknownUser), without touching this process's
    // environment.
    std::vector<std::string> argv = {"/usr/bin/env", std::string(kSshProgramVariable) + "=" + ssh,
                                     kCli};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // Shared by every test of the fixture; null outside the suite's lifetime.
  static test::SshServer* server_;
};

test::SshServer* RemoteCapture::server_ = nullptr;

// The rows without their time stamps, one line each.
std::vector<std::string> WithoutTimes(const std::vector<test::Row>& rows) {
  // The same datagram gets different time stamps in the local and the far capture, so only the
  // other fields are joined, with spaces, for comparison.
  std::vector<std::string> lines;
  for (const test::Row& row : rows) {
    lines.push_back(row.source + " " + row.destination + " " + std::to_string(row.length) + " " +
                    row.protocol + " " + row.info + " " + row.payload);
  }
  return lines;
}

CaptureSourceOptions Live(const std::string& interface, const std::string& filter = {}) {
  CaptureSourceOptions options;
  options.interface = interface;
  options.filter = filter;
  return options;
}

// The same 20 datagrams to port 9999 are captured on lo here and on lo over ssh. 20 more to 9998
// must pass neither filter. Apart from time stamps, the two lists must hold equal rows.
TEST_F(RemoteCapture, RowsEqualALocalCaptureOfTheSameTraffic) {
  constexpr int kDatagrams = 20;
  PacketList local_list, remote_list;
  TThreadSniffer local(true, local_list, Live("lo", "udp port 9999"));
  ASSERT_EQ(local.ErrorCode, 0) << local.ErrorText;
  TThreadSniffer remote(true, remote_list, Live(server_->Target("/lo"), "udp port 9999"));
  ASSERT_EQ(remote.ErrorCode, 0) << remote.ErrorText;
  // A remote source is named by host and interface, joined by a colon.
  EXPECT_EQ(remote.SourceName(), "127.0.0.1:lo");
  // Both are resumed before any datagram is sent, so neither capture misses the first ones.
  local.Resume();
  remote.Resume();
  for (int i = 0; i < kDatagrams; ++i) {
    test::SendUdp(static_cast<std::uint16_t>(41000 + i), 9999, "remote " + std::to_string(i));
    test::SendUdp(static_cast<std::uint16_t>(42000 + i), 9998, "not selected");
  }
  EXPECT_TRUE(test::WaitFor(
      [&] { return local_list.Count() >= kDatagrams && remote_list.Count() >= kDatagrams; }, 10.0));
  // Both stop requests go out before either wait, so the two captures wind down side by side.
  remote.Terminate();
  local.Terminate();
  remote.WaitFor();
  local.WaitFor();
  const std::vector<test::Row> rows = test::Rows(remote_list);
  // Exactly 20: the datagrams to 9998 were dropped by the filter on the far side as well.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kDatagrams));
  EXPECT_EQ(WithoutTimes(rows), WithoutTimes(test::Rows(local_list)));
  // With i running from 0 to 19, the first row comes from port 41000 and the last carries "remote
  // 19".
  EXPECT_EQ(rows.front().info, "41000 > 9999");
  EXPECT_EQ(rows.back().payload, "remote 19");
  EXPECT_EQ(remote.Stats().read_error, "");
}

TEST_F(RemoteCapture, SeveralSourcesFeedOneListEachRowNamingItsOwn) {
  // lo here and lo on the far side see the same datagrams: each comes twice,
  // once from each source.
  constexpr int kDatagrams = 10;
  PacketList list;
  CaptureSourceOptions options = Live("lo", "udp port 9999");
  // The extra source is listed after the main one, so lo is source index 0 and the far lo is index
  // 1, as SourceNames shows.
  options.more_sources = {{server_->Target("/lo")}};
  TThreadSniffer both(true, list, options);
  ASSERT_EQ(both.ErrorCode, 0) << both.ErrorText;
  EXPECT_EQ(both.SourceName(), "lo, 127.0.0.1:lo");
  EXPECT_EQ(both.SourceNames(), (std::vector<std::string>{"lo", "127.0.0.1:lo"}));
  both.Resume();
  for (int i = 0; i < kDatagrams; ++i) {
    test::SendUdp(static_cast<std::uint16_t>(47000 + i), 9999, "both " + std::to_string(i));
  }
  EXPECT_TRUE(test::WaitFor([&] { return list.Count() >= 2 * kDatagrams; }, 10.0));
  both.Terminate();
  both.WaitFor();
  const std::vector<test::Row> rows = test::Rows(list);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(2 * kDatagrams));
  std::map<std::string, std::set<int>> sources_of;
  // Grouped by payload, each "both i" must have been seen by both source indexes, and there must
  // be 10 distinct payloads.
  for (const test::Row& row : rows) sources_of[row.payload].insert(row.source_index);
  ASSERT_EQ(sources_of.size(), static_cast<std::size_t>(kDatagrams));
  for (const auto& [payload, sources] : sources_of) {
    EXPECT_EQ(sources, (std::set<int>{0, 1})) << payload;
  }
  // In the order they arrived: each source's own rows keep theirs.
  for (int source = 0; source < 2; ++source) {
    std::vector<std::string> payloads;
    for (const test::Row& row : rows) {
      if (row.source_index == source) payloads.push_back(row.payload);
    }
    // substr(5) drops the five characters "both ", so "both 7" compares as 7. The rows of one
    // source must rise numerically.
    EXPECT_TRUE(std::is_sorted(payloads.begin(), payloads.end(), [](const auto& a, const auto& b) {
      return std::stoi(a.substr(5)) < std::stoi(b.substr(5));
    })) << source;
  }
  EXPECT_EQ(both.Stats().read_error, "");
}

// The far source comes first and lo second. Killing the ssh sessions must end only source 0, with
// a reason counting what it delivered, while lo keeps capturing and the sniffer as a whole is not
// finished.
TEST_F(RemoteCapture, ASourceThatIsLostLeavesTheOthersGoing) {
  PacketList list;
  CaptureSourceOptions options = Live(server_->Target("/lo"), "udp port 9999");
  options.more_sources = {{"lo"}};
  TThreadSniffer both(true, list, options);
  ASSERT_EQ(both.ErrorCode, 0) << both.ErrorText;
  both.Resume();
  test::SendUdp(48000, 9999, "before");
  // Two rows: "before" once from each source.
  ASSERT_TRUE(test::WaitFor([&] { return list.Count() >= 2; }, 10.0));
  server_->KillSessions();
  ASSERT_TRUE(test::WaitFor([&] { return both.SourceStates().front().ended; }, 10.0));
  const std::vector<SourceState> states = both.SourceStates();
  ASSERT_EQ(states.size(), 2u);
  // rfind with position 0 is a prefix test; the reason may go on after the datagram count.
  EXPECT_EQ(states[0].end_reason.rfind("127.0.0.1: connection lost after 1 datagram", 0), 0u)
      << states[0].end_reason;
  EXPECT_FALSE(states[1].ended);
  EXPECT_FALSE(both.Finished());
  test::SendUdp(48001, 9999, "after");
  EXPECT_TRUE(test::WaitFor([&] { return list.Count() >= 3; }, 10.0));
  both.Terminate();
  both.WaitFor();
  const std::vector<test::Row> rows = test::Rows(list);
  // Three rows: "before" twice, and "after" only from lo, hence source index 1.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.back().payload, "after");
  EXPECT_EQ(rows.back().source_index, 1);
}

TEST_F(RemoteCapture, TwoSourcesOnOneHostLeaveOutEachOthersStreams) {
  // Two far helpers on the same host and interface, no capture filter: each
  // would otherwise capture the other's stream, which then carries that
  // capture back, without end.
  PacketList list;
  CaptureSourceOptions options = Live(server_->Target("/lo"));
  options.more_sources = {{server_->Target("/lo")}};
  TThreadSniffer both(true, list, options);
  ASSERT_EQ(both.ErrorCode, 0) << both.ErrorText;
  both.Resume();
  // The 20 ms spacing spreads the datagrams out, so each one's row travels over the ssh streams
  // separately.
  for (int i = 0; i < 5; ++i) {
    test::SendUdp(static_cast<std::uint16_t>(50000 + i), 9999, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(test::WaitFor([&] { return list.Count() >= 10; }, 10.0));
  // The extra half second gives any captured stream traffic time to show up. The count must still
  // be exactly 10, all of it UDP.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  both.Terminate();
  both.WaitFor();
  const std::vector<test::Row> rows = test::Rows(list);
  EXPECT_EQ(rows.size(), 10u);
  for (const test::Row& row : rows) EXPECT_EQ(row.protocol, "UDP") << row.info;
}

TEST_F(RemoteCapture, TheSshConnectionItselfIsNotCaptured) {
  PacketList list;
  TThreadSniffer remote(true, list, Live(server_->Target("/lo")));
  ASSERT_EQ(remote.ErrorCode, 0) << remote.ErrorText;
  remote.Resume();
  for (int i = 0; i < 10; ++i) {
    test::SendUdp(static_cast<std::uint16_t>(43000 + i), 9999, "x");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Ten datagrams from one far source give ten rows; a larger count or a non-UDP row would mean
  // the connection's own traffic was captured.
  EXPECT_TRUE(test::WaitFor([&] { return list.Count() >= 10; }, 10.0));
  // Each of those rows went over the connection: had it been captured, its
  // datagrams would follow.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  remote.Terminate();
  remote.WaitFor();
  const std::vector<test::Row> rows = test::Rows(list);
  EXPECT_EQ(rows.size(), 10u);
  for (const test::Row& row : rows) EXPECT_EQ(row.protocol, "UDP") << row.info;
}

TEST_F(RemoteCapture, AConfiguredCommandsStreamIsFilteredHere) {
  // The far side's command by its full path: it says nothing on standard
  // error that we know of, so its stream's first bytes count as open; the
  // capture filter cannot travel to it and applies here.
  test::ChildProcess cli(Cli(
      server_->Wrapper(), {"-i", server_->Target("/lo"), "--remote-command",
                           server_->FarHelper() + " -x -i lo", "-c", "3", "udp", "port", "9999"}));
  // Datagrams are sent only once stderr says the capture has started, so none go out before it.
  // "-c 3" ends the run after three selected rows.
  ASSERT_TRUE(cli.WaitForErr("Capturing on 127.0.0.1:lo"));
  for (int i = 0; i < 3; ++i) {
    test::SendUdp(static_cast<std::uint16_t>(46000 + i), 9998, "other");
    test::SendUdp(static_cast<std::uint16_t>(46000 + i), 9999, "selected");
  }
  const auto r = cli.Finish(20.0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The first and third selected datagrams, from ports 46000 and 46002, must be printed, and no
  // datagram to port 9998.
  EXPECT_NE(r.out.find("46000 > 9999\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("46002 > 9999\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("9998"), std::string::npos) << r.out;
  // Frames dropped here by the filter are reported on stderr.
  EXPECT_NE(r.err.find("frames not selected by the capture filter"), std::string::npos) << r.err;
}

// Each case runs the CLI through a wrapper set up for one kind of client. It expects exit code 1,
// nothing on stdout, and a message prefixed with the host. The case whose Target has false as its
// second argument expects the helper-not-found message.
TEST_F(RemoteCapture, FailuresSayWhatWentWrong) {
  using Client = test::SshServer::Client;
  // The server's port goes into the advice text, so the suggested ssh command names the real port.
  const std::string port = std::to_string(server_->Port());
  struct Case {
    Client client;
    std::vector<std::string> args;
    std::string said;
  };
  const Case cases[] = {
      {Client::UnknownHostKey,
       {"-i", server_->Target("/lo")},
       "127.0.0.1: the host key of 127.0.0.1 is not known; check and accept it by connecting "
       "once with \"ssh -p " +
           port + " 127.0.0.1\", then try again"},
      {Client::UnknownUser, {"-i", server_->Target("/lo")}, "127.0.0.1: authentication refused"},
      {Client::Trusted,
       {"-i", server_->Target("/lo", false)},
       "127.0.0.1: lumacap-capture was not found on the far host"},
      {Client::Trusted,
       {"-i", server_->Target("/nosuch0")},
       "127.0.0.1: lumacap-capture ERROR: no such interface: nosuch0"},
      {Client::Trusted,
       {"-i", server_->Target("/lo"), "--remote-command", "no-such-capture-program"},
       "127.0.0.1: the remote command was not found on the far host"},
      {Client::Trusted,
       {"-i", server_->Target("/lo"), "--remote-command",
        "echo this is garbage and no capture stream at all"},
       "127.0.0.1: the capture helper's stream does not start with its pcap header"},
  };
  for (const Case& c : cases) {
    // 40 seconds per case leaves room for ssh to give up on its own.
    const auto r = test::Run(Cli(server_->Wrapper(c.client), c.args), 40.0);
    EXPECT_EQ(r.exit_code, 1) << c.said << "\n" << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// An askpass program that notes each question in `questions` and answers
// with `answer`, or fails as a Cancel in the dialog does without one.
std::string AskpassScript(const std::string& name, const char* answer,
                          const std::string& questions) {
  // The script appends its first argument, the question ssh asks, to the questions file, then
  // prints the answer or exits 1. If the file cannot be created, the path is still returned, with
  // no script behind it.
  const std::string path = fixtures::TempPath(name);
  FILE* script = std::fopen(path.c_str(), "w");
  if (script == nullptr) return path;
  // "%%" writes a literal "%" into the script. The questions path is placed inside single quotes
  // in the script.
  std::fprintf(script, "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n", questions.c_str());
  if (answer != nullptr) {
    std::fprintf(script, "printf '%%s\\n' '%s'\n", answer);
  } else {
    std::fprintf(script, "exit 1\n");
  }
  std::fclose(script);
  ::chmod(path.c_str(), 0700);
  return path;
}

// Reads the whole file in 512-byte pieces. A file that cannot be opened reads as empty, the same
// as a file the askpass never wrote.
std::string ReadText(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[512];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  return text;
}

TEST_F(RemoteCapture, SshAsksForAKeysPassphraseThroughTheAskpassProgram) {
  // The key needs its passphrase; nothing here has a terminal.
  ::setenv(kSshProgramVariable, server_->Wrapper(test::SshServer::Client::Passphrase).c_str(), 1);
  // The answering askpass appends each question it is asked to this file.
  const std::string questions = fixtures::TempPath("askpass-questions");
  CaptureSourceOptions options = Live(server_->Target("/lo"), "udp port 9999");
  // With batch mode off, ssh may ask a question, and the askpass program answers with the key's
  // passphrase.
  options.remote.batch_mode = false;
  options.remote.askpass =
      AskpassScript("answering-askpass", test::SshServer::kKeyPassphrase, questions);
  {
    // Scoped, so the sniffer has ended before the questions file is read.
    PacketList list;
    TThreadSniffer remote(true, list, options);
    ASSERT_EQ(remote.ErrorCode, 0) << remote.ErrorText;
    remote.Resume();
    for (int i = 0; i < 3; ++i) {
      test::SendUdp(static_cast<std::uint16_t>(47000 + i), 9999, "asked");
    }
    EXPECT_TRUE(test::WaitFor([&] { return list.Count() >= 3; }, 10.0));
    remote.Terminate();
    remote.WaitFor();
    EXPECT_EQ(test::Rows(list).size(), 3u);
  }
  // The passphrase reached ssh only through the askpass, which logged a question mentioning
  // "passphrase".
  EXPECT_NE(ReadText(questions).find("passphrase"), std::string::npos) << ReadText(questions);
  // Only ssh got the variables.
  EXPECT_EQ(std::getenv("SSH_ASKPASS"), nullptr);
  EXPECT_EQ(std::getenv(kAskpassModeVariable), nullptr);

  // A Cancel in the dialog, and batch mode, which never asks: the log-in is
  // refused, and the message says what to check.
  struct Case {
    bool batch_mode;
    const char* advice;
  };
  // Two refused log-ins, each with its own advice. After the loop, the suite's default wrapper is
  // put back for later tests.
  for (const Case& c : {Case{false,
                             "check the user name and the password or the key's "
                             "passphrase"},
                        Case{true, "the capture logs in without asking for a password"}}) {
    // A separate file per case, so the batch case reads a file no askpass ever wrote.
    const std::string asked = fixtures::TempPath(c.batch_mode ? "batch-questions" : "no-answer");
    options.remote.batch_mode = c.batch_mode;
    options.remote.askpass = AskpassScript("cancelling-askpass", nullptr, asked);
    PacketList list;
    TThreadSniffer refused(true, list, options);
    // A refused log-in fails the opening with EACCES, and its text starts with the host and
    // "authentication refused".
    EXPECT_EQ(refused.ErrorCode, EACCES) << refused.ErrorText;
    EXPECT_EQ(refused.ErrorText.rfind("127.0.0.1: authentication refused", 0), 0u)
        << refused.ErrorText;
    EXPECT_NE(refused.ErrorText.find(c.advice), std::string::npos) << refused.ErrorText;
    // The questions file is empty exactly when batch mode is on: the cancelling askpass was asked
    // once otherwise.
    EXPECT_EQ(ReadText(asked).empty(), c.batch_mode) << ReadText(asked);
  }
  ::setenv(kSshProgramVariable, server_->Wrapper().c_str(), 1);
}

TEST_F(RemoteCapture, AFarSideThatSendsNoStreamIsGivenUpInTime) {
  // Nothing at all, and half a header: the far command runs on, silent.
  const std::vector<std::vector<std::string>> commands = {
      {"sleep", "5"},
      {"sh", "-c", "printf '\\324\\303\\262\\241'; sleep 5"},
  };
  for (const std::vector<std::string>& command : commands) {
    CaptureSourceOptions options = Live(server_->Target("/lo"));
    options.remote.command = command;
    // With a 1000 ms limit, the message says "within 1 s". Both commands keep running for 5 s, so
    // only this limit can end the wait.
    options.remote.stream_header_ms = 1000;
    PacketList list;
    TThreadSniffer remote(true, list, options);
    // The give-up is reported as ETIMEDOUT, with the same text for silence and for a partial
    // stream.
    EXPECT_EQ(remote.ErrorCode, ETIMEDOUT) << command.back();
    EXPECT_EQ(remote.ErrorText,
              "127.0.0.1: the far side sent no capture stream within 1 s (does the remote "
              "command write a pcap stream to its standard output?)")
        << command.back();
  }
}

TEST_F(RemoteCapture, ALostConnectionIsSaidAndItsRowsAreKept) {
  const std::string exported = fixtures::TempPath("lost.tsv");
  test::ChildProcess cli(
      Cli(server_->Wrapper(), {"-i", server_->Target("/lo"), "--export", exported, "udp"}));
  ASSERT_TRUE(cli.WaitForErr("Capturing on 127.0.0.1:lo"));
  for (int i = 0; i < 3; ++i) test::SendUdp(static_cast<std::uint16_t>(44000 + i), 9999, "x");
  // Waiting for the third row first makes the loss message count exactly 3 datagrams.
  ASSERT_TRUE(cli.WaitForOut("44002 > 9999"));
  server_->KillSessions();
  const auto r = cli.Finish(20.0);
  // Losing the connection makes the run exit with 1.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.err.find("lumacap-cli: 127.0.0.1: connection lost after 3 datagrams"),
            std::string::npos)
      << r.err;
  struct stat st {};
  EXPECT_EQ(::stat(exported.c_str(), &st), 0);
  // The export file exists and is non-empty: rows captured before the loss were written out.
  EXPECT_GT(st.st_size, 0);
}

// "--source" adds each row's source name after a tab, in the printed rows and as a "Capture
// source" column in the export.
TEST_F(RemoteCapture, TheCliNamesEachRowsSourceAndSaysOneThatIsLost) {
  const std::string exported = fixtures::TempPath("sources.tsv");
  test::ChildProcess cli(
      Cli(server_->Wrapper(), {"-i", server_->Target("/lo"), "-i", "lo", "--source", "--export",
                               exported, "udp", "port", "9999"}));
  // Sources are named in the order the -i options were given.
  ASSERT_TRUE(cli.WaitForErr("Capturing on 127.0.0.1:lo, lo"));
  test::SendUdp(49000, 9999, "x");
  // One datagram gives two rows, one from each source, each tagged with its own source.
  ASSERT_TRUE(cli.WaitForOut("49000 > 9999\t127.0.0.1:lo\n"));
  ASSERT_TRUE(cli.WaitForOut("49000 > 9999\tlo\n"));
  server_->KillSessions();
  // Only the far source is reported lost, after its single datagram.
  ASSERT_TRUE(cli.WaitForErr("lumacap-cli: 127.0.0.1: connection lost after 1 datagram"));
  // The other source goes on.
  test::SendUdp(49001, 9999, "y");
  ASSERT_TRUE(cli.WaitForOut("49001 > 9999\tlo\n"));
  cli.Signal(SIGINT);
  const auto r = cli.Finish(20.0);
  // Ended by SIGINT, the run still exits with 1 because one source was lost.
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out.find("49001 > 9999\t127.0.0.1:lo"), std::string::npos) << r.out;
  // Per-source statistics: the far lo read 1 frame before it was lost, local lo read 2 ("x" and
  // "y").
  EXPECT_NE(r.err.find("  127.0.0.1:lo: frames read 1, kernel drops 0\n"
                       "  lo: frames read 2, kernel drops 0\n"),
            std::string::npos)
      << r.err;
  std::ifstream in(exported);
  std::string header, line;
  ASSERT_TRUE(std::getline(in, header));
  // getline keeps the carriage return at the end of each export line, so the header and rows are
  // matched ending in "\r".
  EXPECT_NE(header.find("\tData\tCapture source\r"), std::string::npos) << header;
  int rows = 0;
  while (std::getline(in, line)) {
    ++rows;
    EXPECT_TRUE(line.ends_with("\t127.0.0.1:lo\r") || line.ends_with("\tlo\r")) << line;
  }
  // Three data rows: "x" from both sources and "y" from lo alone.
  EXPECT_EQ(rows, 3);
}

TEST_F(RemoteCapture, BadInputIsRefusedBeforeSshRuns) {
  // An ssh that leaves a mark when it runs at all.
  const std::string mark = fixtures::TempPath("ssh-ran");
  const std::string ssh = fixtures::TempPath("marking-ssh");
  {
    FILE* script = std::fopen(ssh.c_str(), "w");
    ASSERT_NE(script, nullptr);
    // The fake ssh creates the mark file and exits with 255, so any run that reaches it leaves the
    // file behind.
    std::fprintf(script, "#!/bin/sh\ntouch %s\nexit 255\n", mark.c_str());
    std::fclose(script);
    ::chmod(ssh.c_str(), 0700);
  }
  // Bad hosts, users, ports, interface names, control bytes, a bad remote command, and a remote
  // command given for a local interface.
  const std::vector<std::vector<std::string>> cases = {
      {"-i", "ssh://-oProxyCommand=touch"},
      {"-i", "ssh://-x/lo"},
      {"-i", "ssh://-l@web1/lo"},
      {"-i", "ssh://web1:0/lo"},
      {"-i", "ssh://web1:70000/lo"},
      {"-i", "ssh://web1/lo:0"},
      {"-i", "ssh://web1/l o"},
      {"-i", "ssh://web1\n/lo"},
      {"-i", "ssh://web1/lo", "--remote-command", "'unclosed"},
      {"-i", "ssh://web1/lo", "--remote-command", ""},
      {"-i", "lo", "--remote-command", "tcpdump -w -"},
  };
  for (const std::vector<std::string>& args : cases) {
    const auto r = test::Run(Cli(ssh, args));
    // Exit code 2 and the help hint mark a usage error.
    EXPECT_EQ(r.exit_code, 2) << args[1] << ": " << r.err;
    EXPECT_NE(r.err.find("Try 'lumacap-cli --help'"), std::string::npos) << r.err;
  }
  struct stat st {};
  // stat fails only if the mark was never made, that is if no case ran ssh.
  EXPECT_NE(::stat(mark.c_str(), &st), 0) << "ssh ran";
}

TEST_F(RemoteCapture, StopEndsEverySourceAndLeavesNoProcessBehind) {
  PacketList list;
  // 100 quick start and stop cycles. Odd cycles add local lo as a second source, and every tenth
  // cycle sends a datagram, so some stops come with traffic in flight.
  for (int cycle = 0; cycle < 100; ++cycle) {
    // Every other cycle two sources, a remote one and this host's lo.
    CaptureSourceOptions options = Live(server_->Target("/lo"));
    if (cycle % 2 == 1) options.more_sources = {{"lo"}};
    // One list is shared by all cycles; only the processes left over are checked, not the rows.
    TThreadSniffer remote(true, list, options);
    ASSERT_EQ(remote.ErrorCode, 0) << cycle << ": " << remote.ErrorText;
    remote.Resume();
    if (cycle % 10 == 0) test::SendUdp(45000, 9999, "x");
    remote.Terminate();
    remote.WaitFor();
  }
  // Our ssh processes were reaped; the far helpers end with their sessions.
  const auto ours = [] {
    std::vector<pid_t> children = test::ChildrenOf(::getpid());
    std::erase(children, server_->Pid());
    return children;
  };
  EXPECT_TRUE(test::WaitFor([&] { return ours().empty(); }, 5.0))
      << ours().size() << " children left";
  EXPECT_TRUE(test::WaitFor([] { return server_->FarHelpers().empty(); }, 10.0))
      << server_->FarHelpers().size() << " far helpers left";
}

TEST_F(RemoteCapture, CtrlCEndsAStalledFarSideAndItsSsh) {
  // The far side never sends a byte: the program must still end at once,
  // and take ssh with it. (A configured command that neither writes nor
  // watches its output outlives the connection on the far host: that is the
  // command's to mind, hence the short sleep.)
  const std::string config = server_->ClientConfig();
  // Processes whose command line contains the client config path are counted before the run, and
  // the count must fall back to that number afterwards.
  const auto before = test::ProcessesWith(config);
  test::ChildProcess cli(
      Cli(server_->Wrapper(), {"-i", server_->Target("/lo"), "--remote-command", "sleep 3"}));
  // One second lets ssh connect and the far "sleep 3" start before the interrupt.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto started = std::chrono::steady_clock::now();
  cli.Signal(SIGINT);
  const auto r = cli.Finish(10.0);
  EXPECT_FALSE(r.timed_out);
  // The program must end well under 5 s after SIGINT, even though the far side never sent a byte.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(
      test::WaitFor([&] { return test::ProcessesWith(config).size() <= before.size(); }, 5.0));
}

}  // namespace
}  // namespace lumacap
