// Live captures through the capture helper: what the programs see of it.
// The helper's own behaviour (its argument checks, dropping privilege,
// ending with its parent) is tested in tests/capture_helper/.
#include "capture/capture_helper_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "built_helper.h"
#include "capture/thread_sniffer.h"
#include "loopback_traffic.h"
#include "store_rows.h"
#include "support/capture_files.h"

namespace lumacap {
namespace {

// Our child processes, zombies included.
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  const std::string me = std::to_string(::getpid());
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the command may hold spaces, so read after ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
        std::to_string(ppid) == me) {
      children.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  ::closedir(proc);
  return children;
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (fds != nullptr && ::readdir(fds) != nullptr) ++n;
  if (fds != nullptr) ::closedir(fds);
  return n;
}

TEST(CaptureHelperProcess, StartAndStopLeaveNoProcessDescriptorOrZombie) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const int cycles = 100;  // each cycle is a helper start, much dearer here
#else
  const int cycles = 1000;
#endif
  ASSERT_TRUE(Children().empty());
  const std::size_t descriptors = OpenDescriptors();
  for (int i = 0; i < cycles; ++i) {
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", ""});
    ASSERT_EQ(sniffer.ErrorCode, 0) << "cycle " << i << ": " << sniffer.ErrorText;
    if (i % 2 == 0) sniffer.Resume();  // and every other one never started
    if (i % 100 == 0) test::SendUdp(41001, 41002, "cycle");
    sniffer.Terminate();
    sniffer.WaitFor();
  }
  EXPECT_TRUE(Children().empty());
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(CaptureHelperProcess, AHelperThatDiesKeepsTheRowsAndSaysWhy) {
  PacketList list;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", ""});
  ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  sniffer.Resume();
  for (int i = 0; i < 3; ++i) test::SendUdp(41003, 41004, "before the end");
  ASSERT_TRUE(test::WaitFor([&] { return list.Count() >= 3; }));

  const std::vector<pid_t> helpers = Children();
  ASSERT_EQ(helpers.size(), 1u);
  ASSERT_EQ(::kill(helpers[0], SIGKILL), 0);
  ASSERT_TRUE(test::WaitFor([&] { return sniffer.Finished(); }));
  sniffer.WaitFor();

  EXPECT_EQ(sniffer.Stats().read_error, "lumacap-capture ended (killed by signal 9)");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_TRUE(Children().empty());  // reaped
}

TEST(CaptureHelperProcess, AMissingHelperSaysWhereItWasLookedFor) {
  SetCaptureHelperPath("/nonexistent/lumacap-capture");
  PacketList list;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", ""});
  test::UseBuiltCaptureHelper();
  EXPECT_EQ(sniffer.ErrorCode, ENOENT);
  EXPECT_EQ(sniffer.ErrorText,
            "posix_spawn() ERROR: lumacap-capture was not found; looked for "
            "/nonexistent/lumacap-capture");
}

TEST(CaptureHelperProcess, TheProgramsOwnFolderComesBeforeTheInstalledOne) {
  SetCaptureHelperPath("");
  const std::vector<std::string> candidates = CaptureHelperCandidates();
  test::UseBuiltCaptureHelper();
  ASSERT_FALSE(candidates.empty());
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string folder = self;
  folder.resize(folder.rfind('/'));
  EXPECT_EQ(candidates.front(), folder + "/lumacap-capture");
  ASSERT_EQ(candidates.size(), 2u);
  EXPECT_EQ(candidates.back().substr(candidates.back().rfind('/')), "/lumacap-capture");
}

// A pipe whose writer stays silent: Stop must not wait for it.
TEST(InterruptibleRead, StopEndsAWaitOnAPipeThatNobodyWrites) {
  const fixtures::Bytes bytes = fixtures::PcapFile(
      228 /* raw IPv4 */, 65535, {{fixtures::UdpIpDatagram(1, 2, fixtures::Text("one")), 1, 0}});
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

  // Both ways a program reads a pipe: by a path (a FIFO) and as standard input.
  for (const bool as_stdin : {false, true}) {
    SCOPED_TRACE(as_stdin ? "standard input" : "a path");
    const int saved_stdin = ::dup(STDIN_FILENO);
    if (as_stdin) ::dup2(fds[0], STDIN_FILENO);
    PacketList list;
    TThreadSniffer sniffer(
        true, list,
        CaptureSourceOptions{"", as_stdin ? "-" : "/proc/self/fd/" + std::to_string(fds[0])});
    ::dup2(saved_stdin, STDIN_FILENO);
    ::close(saved_stdin);
    ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
    sniffer.Resume();
    ASSERT_TRUE(test::WaitFor([&] { return list.Count() == 1; }));
    // The thread now waits for data that does not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(sniffer.Finished());
    sniffer.Terminate();
    sniffer.WaitFor();  // hangs here without the wake-up
    EXPECT_TRUE(sniffer.Stats().read_error.empty()) << sniffer.Stats().read_error;
    // The second round has its header read already: refill the pipe.
    ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace lumacap
