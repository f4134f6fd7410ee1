#include "sockets/process_map.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

namespace lumacap::sockets {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

// A pid from a /proc entry's name; 0 for entries that are no process.
pid_t ParsePid(const char* name) {
  const std::string_view text(name);
  if (text.empty() || text.size() > 9 || text[0] == '0') return 0;
  pid_t pid = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), pid);
  return problem == std::errc() && end == text.data() + text.size() ? pid : 0;
}

// The inode of a descriptor link "socket:[INODE]"; 0 for any other link.
std::uint64_t ParseSocketLink(std::string_view link) {
  constexpr std::string_view kStart = "socket:[";
  if (link.size() < kStart.size() + 2 || link.substr(0, kStart.size()) != kStart ||
      link.back() != ']') {
    return 0;
  }
  const std::string_view digits = link.substr(kStart.size(), link.size() - kStart.size() - 1);
  std::uint64_t inode = 0;
  const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
  return problem == std::errc() && end == digits.data() + digits.size() ? inode : 0;
}

// At most `limit` bytes of a file below `dir_fd`; nothing when it cannot be
// opened or read (the process ended).
std::optional<std::string> ReadBounded(int dir_fd, const char* path, std::size_t limit) {
  const int fd = ::openat(dir_fd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t size = 0;
  bool failed = false;
  while (size < limit) {
    const ssize_t n = ::read(fd, text.data() + size, limit - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  text.resize(size);
  return text;
}

}  // namespace

ProcessMap::ProcessMap(std::string proc_root, Clock clock)
    : proc_root_(std::move(proc_root)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<ProcessInfo> ProcessMap::Find(std::uint64_t inode) {
  auto lookup = [&]() -> std::optional<ProcessInfo> {
    const auto owner = owners_.find(inode);
    if (owner == owners_.end()) return std::nullopt;
    return processes_.at(owner->second);
  };
  if (last_scan_) {
    if (auto found = lookup()) return found;
    const auto now = clock_();
    if (now - *last_scan_ < kRescanInterval) {
      if (now - last_new_scan_ < kNewProcessInterval) return std::nullopt;
      last_new_scan_ = now;
      std::vector<pid_t> started;
      ListProcesses([&](pid_t pid) {
        const bool added = listed_.insert(pid).second;
        if (added) started.push_back(pid);
        return added;
      });
      // A process started by fork holds its parent's sockets too, and the
      // parent's newest are not in the map yet: read the parents again, so
      // that a socket shared with one goes to the lower pid as it should.
      for (const pid_t pid : started) {
        if (processes_.count(pid) == 0) continue;  // holds no socket
        const pid_t parent = ParentOf(pid);
        if (parent > 0 && std::find(started.begin(), started.end(), parent) == started.end()) {
          ScanOne(parent);
        }
      }
      return lookup();
    }
  }
  Rescan();
  return lookup();
}

void ProcessMap::Rescan() {
  last_scan_ = clock_();
  last_new_scan_ = *last_scan_;
  owners_.clear();
  processes_.clear();
  listed_.clear();
  ListProcesses([this](pid_t pid) {
    listed_.insert(pid);
    return true;
  });
}

pid_t ProcessMap::ParentOf(pid_t pid) const {
  const std::string stat_path = proc_root_ + "/" + std::to_string(pid) + "/stat";
  const std::optional<std::string> stat = ReadBounded(AT_FDCWD, stat_path.c_str(), 1024);
  // "PID (NAME) STATE PPID ...": the name may hold anything, so from its end.
  if (!stat) return 0;
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos || name_end + 4 >= stat->size()) return 0;
  const char* at = stat->data() + name_end + 4;  // past ") S "
  pid_t parent = 0;
  const auto [end, problem] = std::from_chars(at, stat->data() + stat->size(), parent);
  return problem == std::errc() && end != at ? parent : 0;
}

void ProcessMap::ScanOne(pid_t pid) {
  const int proc_fd = ::open(proc_root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc_fd < 0) return;
  ScanProcess(proc_fd, std::to_string(pid).c_str(), pid);
  ::close(proc_fd);
}

template <typename Scan>
void ProcessMap::ListProcesses(Scan scan) {
  const Dir proc(::opendir(proc_root_.c_str()));
  if (!proc) return;
  const int proc_fd = ::dirfd(proc.get());
  while (const dirent* entry = ::readdir(proc.get())) {
    if (const pid_t pid = ParsePid(entry->d_name); pid > 0 && scan(pid)) {
      ScanProcess(proc_fd, entry->d_name, pid);
    }
  }
}

void ProcessMap::ScanProcess(int proc_fd, const char* pid_text, pid_t pid) {
  char path[32];
  const std::size_t pid_size = std::strlen(pid_text);
  auto path_of = [&](const char* leaf) {
    std::memcpy(path, pid_text, pid_size);
    path[pid_size] = '/';
    std::strcpy(path + pid_size + 1, leaf);
    return path;
  };

  // Denied for other users' processes unless we may trace them; gone for
  // processes that ended since the listing.
  const int fd_dir = ::openat(proc_fd, path_of("fd"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return;
  const Dir fds(::fdopendir(fd_dir));
  if (!fds) {
    ::close(fd_dir);
    return;
  }
  inodes_.clear();
  char link[64];
  while (const dirent* entry = ::readdir(fds.get())) {
    if (entry->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(::dirfd(fds.get()), entry->d_name, link, sizeof link);
    // A link that fills the buffer may be cut; sockets' links are short.
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof link) continue;
    if (const std::uint64_t inode = ParseSocketLink({link, static_cast<std::size_t>(n)})) {
      inodes_.push_back(inode);
    }
  }
  if (inodes_.empty()) return;

  std::optional<std::string> name = ReadBounded(proc_fd, path_of("comm"), kNameLimit);
  if (!name) return;  // ended while it was read
  if (!name->empty() && name->back() == '\n') name->pop_back();
  std::string command_line =
      ReadBounded(proc_fd, path_of("cmdline"), kCommandLineLimit).value_or("");
  while (!command_line.empty() && command_line.back() == '\0') command_line.pop_back();
  std::replace(command_line.begin(), command_line.end(), '\0', ' ');

  processes_[pid] = ProcessInfo{pid, std::move(*name), std::move(command_line)};
  for (const std::uint64_t inode : inodes_) {
    const auto [owner, added] = owners_.emplace(inode, pid);
    if (!added && pid < owner->second) owner->second = pid;
  }
}

}  // namespace lumacap::sockets
