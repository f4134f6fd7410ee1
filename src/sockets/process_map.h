#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lumacap::sockets {

// A process that holds a socket, as /proc showed it when it was scanned.
// The texts are the bytes the process chose, not yet made safe to show.
struct ProcessInfo {
  pid_t pid = 0;
  std::string name;          // /proc/PID/comm without its line end, at most kNameLimit bytes
  std::string command_line;  // /proc/PID/cmdline, NULs as spaces, at most kCommandLineLimit bytes

  bool operator==(const ProcessInfo&) const = default;
};

// Which process holds which socket, from the socket:[INODE] links in
// /proc/PID/fd. Processes whose descriptors this user may not read are left
// out. Not safe to share between threads.
class ProcessMap {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr std::size_t kCommandLineLimit = 4096;
  static constexpr std::size_t kNameLimit = 256;
  // Find rescans on a miss at most this often.
  static constexpr std::chrono::milliseconds kRescanInterval{100};
  // In between, a miss looks at the processes that are new since the last
  // look (a short-lived program's socket), at most this often: a listing of
  // /proc and the new processes' descriptors only.
  static constexpr std::chrono::milliseconds kNewProcessInterval{5};

  // `proc_root` stands in for /proc and `clock` for the steady clock (tests).
  explicit ProcessMap(std::string proc_root = "/proc", Clock clock = {});

  // The process holding the socket: from the last scan, else from a new one
  // if the last is at least kRescanInterval old (the first look-up always
  // scans). Of several processes holding it (after a fork), the one with
  // the lowest pid. The names of a scan are those of its moment: a socket
  // held then is named after its holder then, even if that has ended since.
  std::optional<ProcessInfo> Find(std::uint64_t inode);

  // Reads /proc now.
  void Rescan();

  // Sockets found by the last scan.
  std::size_t size() const { return owners_.size(); }

 private:
  // Lists /proc and scans each process that `scan` accepts.
  template <typename Scan>
  void ListProcesses(Scan scan);
  // The parent of a process; 0 when it cannot be read.
  pid_t ParentOf(pid_t pid) const;
  // ScanProcess for one process.
  void ScanOne(pid_t pid);
  // Reads one process's socket descriptors into owners_ and processes_.
  void ScanProcess(int proc_fd, const char* pid_text, pid_t pid);

  std::string proc_root_;
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> last_scan_;
  std::chrono::steady_clock::time_point last_new_scan_;
  std::unordered_set<pid_t> listed_;  // every process listed since the last full scan
  std::unordered_map<std::uint64_t, pid_t> owners_;   // socket inode to the lowest pid
  std::unordered_map<pid_t, ProcessInfo> processes_;  // those that hold a socket
  std::vector<std::uint64_t> inodes_;                 // one process's, while it is scanned
};

}  // namespace lumacap::sockets
