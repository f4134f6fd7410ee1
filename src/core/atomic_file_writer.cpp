#include "core/atomic_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>

namespace lumacap {

namespace {

// Room past the buffer size, so the row that crosses it fits without the
// string growing (an export row is at most a few tens of kilobytes).
constexpr std::size_t kBufferSlack = std::size_t{64} << 10;

// Temporary names stay well inside NAME_MAX even for a target whose own name
// is at the limit.
constexpr std::size_t kMaxBaseInTempName = 200;

// Hex digits of the random part of a temporary name.
constexpr std::size_t kRandomDigits = 16;

std::atomic<std::uint64_t> temp_counter{0};

// A number nobody can guess, for a temporary name. Without the kernel's
// generator (very early at boot) a mix of the clock and a counter still
// keeps names apart; O_EXCL keeps a planted name from being used either way.
std::string RandomHex() {
  std::uint64_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    value =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (temp_counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(kRandomDigits, '0');
  for (std::size_t i = 0; i < kRandomDigits; ++i) {
    text[kRandomDigits - 1 - i] = kDigits[(value >> (4 * i)) & 0xF];
  }
  return text;
}

// The writer's process id in a temporary file's name ("." + base + ".tmp" +
// pid + "-" + hex digits) that starts with `prefix` ("." + base + ".tmp"),
// or 0 for any other name.
pid_t WriterOfTemporary(const char* name, const std::string& prefix) {
  if (std::string_view(name).substr(0, prefix.size()) != prefix) return 0;
  const char* p = name + prefix.size();
  long long pid = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    pid = pid * 10 + (*p - '0');
    if (pid > 1'000'000'000) return 0;
  }
  if (*p != '-' || p[1] == '\0') return 0;
  std::size_t digits = 0;
  for (const char* q = p + 1; *q != '\0'; ++q, ++digits) {
    const bool hex = (*q >= '0' && *q <= '9') || (*q >= 'a' && *q <= 'f');
    if (!hex || digits == kRandomDigits) return 0;
  }
  return static_cast<pid_t>(pid);
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A save or export that was killed leaves its temporary file behind. One is
// removed when it is ours (this user's: another user's file in a shared
// folder is none of our business), nobody holds its lock (a writer keeps its
// file locked until it closes it) and its writer's process is gone or it has
// not been written to for a minute (a writer in another process namespace,
// or one between creating its file and locking it). Files the check cannot
// open are left.
void RemoveStaleTemporaries(int folder_fd, const std::string& prefix) {
  const int list_fd = ::openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return;
  DIR* folder = ::fdopendir(list_fd);
  if (folder == nullptr) {
    ::close(list_fd);
    return;
  }
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t writer = WriterOfTemporary(entry->d_name, prefix);
    if (writer <= 0) continue;
    const int fd =
        ::openat(list_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       (!ProcessExists(writer) || std::time(nullptr) - st.st_mtime > 60);
    if (stale) ::unlinkat(list_fd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(folder);
}

// Finds the target and checks an existing one, opening nothing but a
// regular file.
FileResult CheckTarget(const std::string& path, WriteTarget& target) {
  FileResult result = target.Resolve(path);
  if (!result.ok || !target.exists()) return result;
  const struct stat& st = target.status();
  if (S_ISDIR(st.st_mode)) return ErrnoResult(EISDIR);
  // Renaming over a device or a pipe would replace the node itself.
  if (!S_ISREG(st.st_mode)) return {false, "Not a regular file"};
  // Root may write any file; one its owner made read-only stays so.
  if ((st.st_mode & 0222) == 0) return ErrnoResult(EACCES);
  // Opening tells what the bits do not: another user's file, an immutable
  // file, a read-only mount. O_NONBLOCK: should a pipe have taken the file's
  // place meanwhile, the open must not wait for a reader.
  const int probe = ::openat(target.folder_fd(), target.name().c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (probe < 0) return ErrnoResult(errno);
  struct stat opened {};
  if (::fstat(probe, &opened) != 0) {
    result = ErrnoResult(errno);
  } else if (!S_ISREG(opened.st_mode)) {
    result = {false, "Not a regular file"};
  } else {
    result = target.CheckOpened(opened);
  }
  ::close(probe);
  return result;
}

}  // namespace

AtomicFileWriter::AtomicFileWriter(std::size_t buffer_size)
    : buffer_size_(buffer_size == 0 ? 1 : buffer_size) {}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::FailWithErrno(int error) {
  if (result_.ok) result_ = {false, ErrnoText(error)};
}

void AtomicFileWriter::Fail(std::string reason) {
  if (result_.ok) result_ = {false, std::move(reason)};
}

FileResult AtomicFileWriter::Check(const std::string& target) {
  WriteTarget found;
  FileResult result = CheckTarget(target, found);
  if (result.ok && ::faccessat(found.folder_fd(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
    result = ErrnoResult(errno);
  }
  return result;
}

FileResult AtomicFileWriter::Open(const std::string& target, NewFile access) {
  Discard();
  result_ = {};
  buffer_.clear();
  result_ = CheckTarget(target, target_);
  if (!result_.ok) return result_;

  std::string prefix(1, '.');
  prefix.append(target_.name(), 0, kMaxBaseInTempName).append(".tmp");
  RemoveStaleTemporaries(target_.folder_fd(), prefix);
  const std::string stem = prefix + std::to_string(::getpid()) + "-";
  // Made private whatever it is to become: an existing target's permissions
  // are given to it below, before anything is written.
  const mode_t mode = access == NewFile::Private || target_.exists() ? 0600 : 0666;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string candidate = stem + RandomHex();
    const int fd = ::openat(target_.folder_fd(), candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, mode);
    if (fd >= 0) {
      // Held until the file is closed: tells other writers it is in use.
      ::flock(fd, LOCK_EX | LOCK_NB);
      fd_ = fd;
      temp_path_ = target_.shown_folder() + candidate;
      temp_name_ = std::move(candidate);
    } else if (errno != EEXIST) {
      FailWithErrno(errno);
      return result_;
    }
  }
  if (fd_ < 0) {
    FailWithErrno(EEXIST);
    return result_;
  }

  if (target_.exists()) {
    // Best effort: a file written by root for its user stays the user's, and
    // a private file stays private. Owner first, since chown clears set-id bits.
    const struct stat& st = target_.status();
    if (::geteuid() == 0) {
      const int chowned = ::fchown(fd_, st.st_uid, st.st_gid);
      (void)chowned;
    }
    const int chmodded = ::fchmod(fd_, st.st_mode & 07777);
    (void)chmodded;
  }
  buffer_.reserve(buffer_size_ + kBufferSlack);
  return result_;
}

void AtomicFileWriter::Flush() {
  if (!result_.ok || fd_ < 0) {
    buffer_.clear();
    return;
  }
  const char* p = buffer_.data();
  std::size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      FailWithErrno(errno);
      break;
    }
    if (n == 0) {  // a regular file that takes nothing more is full
      FailWithErrno(ENOSPC);
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

FileResult AtomicFileWriter::Commit() {
  if (fd_ < 0) {
    if (result_.ok) FailWithErrno(EBADF);
    FileResult result = result_;
    Discard();
    return result;
  }
  Flush();
  if (result_.ok && ::fsync(fd_) != 0) FailWithErrno(errno);
  const int fd = fd_;
  fd_ = -1;
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0 && result_.ok) FailWithErrno(errno);
  if (result_.ok && ::renameat(target_.folder_fd(), temp_name_.c_str(), target_.folder_fd(),
                               target_.name().c_str()) != 0) {
    FailWithErrno(errno);
  }
  if (!result_.ok) {
    FileResult result = result_;
    Discard();
    return result;
  }
  temp_name_.clear();
  temp_path_.clear();

  // Make the rename itself durable; the data is already safe, so a folder
  // that cannot be synced is no reason to report a failure.
  const int dir_fd = ::openat(target_.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  target_.Reset();
  return result_;
}

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_name_.empty()) {
    ::unlinkat(target_.folder_fd(), temp_name_.c_str(), 0);
    temp_name_.clear();
  }
  temp_path_.clear();
  target_.Reset();
  buffer_.clear();
}

}  // namespace lumacap
