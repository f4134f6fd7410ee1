// The process map on fake /proc trees, for what a real system cannot show on
// demand: a process that ends while it is read, links that are no socket, a
// socket shared after a fork.
#include "sockets/process_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace lumacap::sockets {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeProc {
 public:
  explicit FakeProc(const std::string& name) : root_(fixtures::TempPath(name)) {
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  const std::string& root() const { return root_; }

  // A process with a name (nothing: no comm file) and command line.
  void Process(int pid, const char* comm, const std::string& cmdline = "") {
    const fs::path dir = fs::path(root_) / std::to_string(pid);
    fs::create_directories(dir / "fd");
    if (comm != nullptr) Write(dir / "comm", std::string(comm) + "\n");
    Write(dir / "cmdline", cmdline);
  }
  void Link(int pid, int fd, const std::string& target) {
    fs::create_symlink(target, fs::path(root_) / std::to_string(pid) / "fd" / std::to_string(fd));
  }
  void Remove(int pid) { fs::remove_all(fs::path(root_) / std::to_string(pid)); }
  // The stat line as far as the parent, with a name that holds ") ".
  void Parent(int pid, int parent) {
    Write(fs::path(root_) / std::to_string(pid) / "stat",
          std::to_string(pid) + " (a) b) S " + std::to_string(parent) + " 1 1 0\n");
  }

 private:
  static void Write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }
  std::string root_;
};

struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  ProcessMap::Clock Get() {
    return [this] { return now; };
  }
};

TEST(ProcessMap, ReadsSocketLinksOfEachProcess) {
  FakeProc proc("proc-links");
  proc.Process(10, "alpha", std::string("/usr/bin/alpha\0--flag\0two words\0", 33));
  proc.Link(10, 0, "/dev/null");
  proc.Link(10, 3, "socket:[1000]");
  proc.Link(10, 4, "socket:[1001]");
  proc.Link(10, 5, "pipe:[1002]");
  proc.Link(10, 6, "socket:[10x3]");
  proc.Link(10, 7, "socket:[1004");
  proc.Link(10, 8, "socket:[]");
  proc.Link(10, 9, "socket:[99999999999999999999999]");
  proc.Link(10, 10, "anon_inode:[eventpoll]");
  // After a fork both hold socket 1001; the lower pid is named.
  proc.Process(7, "beta");
  proc.Link(7, 3, "socket:[1001]");
  proc.Process(12, "gamma");
  proc.Link(12, 3, "socket:[1001]");
  // Ended between the listing and the reading: no fd folder, or no comm.
  fs::create_directories(fs::path(proc.root()) / "20");
  proc.Process(21, nullptr);
  proc.Link(21, 3, "socket:[2100]");
  // Entries that are no process.
  fs::create_directories(fs::path(proc.root()) / "net");
  fs::create_directories(fs::path(proc.root()) / "030" / "fd");
  fs::create_symlink("socket:[3000]", fs::path(proc.root()) / "030" / "fd" / "3");
  fs::create_directory_symlink("10", fs::path(proc.root()) / "self");

  ProcessMap map(proc.root());
  EXPECT_EQ(map.Find(1000), (ProcessInfo{10, "alpha", "/usr/bin/alpha --flag two words"}));
  EXPECT_EQ(map.Find(1001), (ProcessInfo{7, "beta", ""}));
  for (const std::uint64_t none : {1002u, 1003u, 1004u, 2100u, 3000u, 0u}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(map.Find(none), std::nullopt);
  }
  EXPECT_EQ(map.size(), 2u);
}

TEST(ProcessMap, CommandLineBounded) {
  FakeProc proc("proc-bounds");
  proc.Process(10, "long", std::string(3 * ProcessMap::kCommandLineLimit, 'x'));
  proc.Link(10, 3, "socket:[1]");
  ProcessMap map(proc.root());
  const std::optional<ProcessInfo> found = map.Find(1);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->command_line.size(), ProcessMap::kCommandLineLimit);
}

TEST(ProcessMap, RescansOnAMissAtMostEvery100Ms) {
  FakeProc proc("proc-rescan");
  proc.Process(10, "alpha");
  proc.Link(10, 3, "socket:[1000]");
  ManualClock clock;
  ProcessMap map(proc.root(), clock.Get());
  ASSERT_TRUE(map.Find(1000));  // the first look-up scans

  proc.Link(10, 4, "socket:[2000]");
  clock.now += 99ms;
  EXPECT_EQ(map.Find(2000), std::nullopt);  // too soon after the scan
  clock.now += 1ms;
  EXPECT_TRUE(map.Find(2000));  // rescanned

  proc.Link(10, 5, "socket:[3000]");
  clock.now += 50ms;
  EXPECT_EQ(map.Find(3000), std::nullopt);
  clock.now += 50ms;
  EXPECT_TRUE(map.Find(3000));

  // A hit answers from the last scan and rescans nothing, however old it is.
  proc.Remove(10);
  clock.now += 10s;
  EXPECT_TRUE(map.Find(1000));
  // A miss after the interval rescans: the ended process is forgotten.
  EXPECT_EQ(map.Find(4000), std::nullopt);
  EXPECT_EQ(map.Find(1000), std::nullopt);
  EXPECT_EQ(map.size(), 0u);
}

TEST(ProcessMap, BetweenRescansAMissLooksAtNewProcessesAndTheParentsOfThose) {
  FakeProc proc("proc-new");
  proc.Process(10, "parent");
  proc.Link(10, 3, "socket:[1000]");
  ManualClock clock;
  ProcessMap map(proc.root(), clock.Get());
  ASSERT_TRUE(map.Find(1000));

  // Since the scan: the parent made socket 6000 and forked; the child holds
  // it too, beside a socket of its own.
  proc.Link(10, 4, "socket:[6000]");
  proc.Process(20, "child");
  proc.Parent(20, 10);
  proc.Link(20, 3, "socket:[5000]");
  proc.Link(20, 4, "socket:[6000]");
  clock.now += 10ms;
  ASSERT_TRUE(map.Find(5000));
  EXPECT_EQ(map.Find(5000)->pid, 20);
  ASSERT_TRUE(map.Find(6000));
  EXPECT_EQ(map.Find(6000)->pid, 10);  // the lower pid, as a full scan says

  // At most every 5 ms, and only processes not seen before.
  proc.Process(30, "later");
  proc.Link(30, 3, "socket:[7000]");
  proc.Link(10, 5, "socket:[8000]");
  clock.now += 4ms;
  EXPECT_EQ(map.Find(7000), std::nullopt);
  clock.now += 1ms;
  EXPECT_TRUE(map.Find(7000));
  clock.now += 5ms;
  EXPECT_EQ(map.Find(8000), std::nullopt);  // a known process's new socket waits for a rescan
  clock.now += 100ms;
  EXPECT_TRUE(map.Find(8000));
}

TEST(ProcessMap, MissingProcFindsNothing) {
  ProcessMap map(fixtures::TempPath("no-such-proc"));
  EXPECT_EQ(map.Find(1), std::nullopt);
}

}  // namespace
}  // namespace lumacap::sockets
