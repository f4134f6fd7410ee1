#include "core/atomic_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace lumacap {

namespace {

// Room past the buffer size, so the row that crosses it fits without the
// string growing (an export row is at most a few tens of kilobytes).
constexpr std::size_t kBufferSlack = std::size_t{64} << 10;

// Temporary names stay well inside NAME_MAX even for a target whose own name
// is at the limit.
constexpr std::size_t kMaxBaseInTempName = 200;

std::atomic<unsigned> temp_counter{0};

// Follows a symbolic link so that saving through it updates the file it
// points to instead of replacing the link with a plain file.
std::string ResolveLink(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string resolved(real);
      std::free(real);
      return resolved;
    }
  }
  return path;
}

// The writer's process id in a temporary file's name ("." + base + ".tmp" +
// pid + "-" + counter) that starts with `prefix` ("." + base + ".tmp"), or 0
// for any other name.
pid_t WriterOfTemporary(const char* name, const std::string& prefix) {
  if (std::string_view(name).substr(0, prefix.size()) != prefix) return 0;
  const char* p = name + prefix.size();
  long long pid = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    pid = pid * 10 + (*p - '0');
    if (pid > 1'000'000'000) return 0;
  }
  if (*p != '-' || p[1] == '\0') return 0;
  for (const char* q = p + 1; *q != '\0'; ++q) {
    if (*q < '0' || *q > '9') return 0;
  }
  return static_cast<pid_t>(pid);
}

bool ProcessExists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// A save or export that was killed leaves its temporary file behind. One is
// removed when nobody holds its lock (a writer keeps its file locked until it
// closes it) and its writer's process is gone or it has not been written to
// for a minute (a writer in another process namespace, or one between
// creating its file and locking it). Files the check cannot open are left.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix) {
  DIR* folder = ::opendir(dir.empty() ? "." : dir.c_str());
  if (folder == nullptr) return;
  const int folder_fd = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    const pid_t writer = WriterOfTemporary(entry->d_name, prefix);
    if (writer <= 0) continue;
    const int fd = ::openat(folder_fd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool stale = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                       ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                       (!ProcessExists(writer) || std::time(nullptr) - st.st_mtime > 60);
    if (stale) ::unlinkat(folder_fd, entry->d_name, 0);
    ::close(fd);
  }
  ::closedir(folder);
}

}  // namespace

std::string ErrnoText(int error) { return std::generic_category().message(error); }

AtomicFileWriter::AtomicFileWriter(std::size_t buffer_size)
    : buffer_size_(buffer_size == 0 ? 1 : buffer_size) {}

AtomicFileWriter::~AtomicFileWriter() { Discard(); }

void AtomicFileWriter::FailWithErrno(int error) {
  if (result_.ok) result_ = {false, ErrnoText(error)};
}

void AtomicFileWriter::Fail(std::string reason) {
  if (result_.ok) result_ = {false, std::move(reason)};
}

FileResult AtomicFileWriter::Open(const std::string& target) {
  Discard();
  result_ = {};
  buffer_.clear();
  if (target.empty()) {
    FailWithErrno(ENOENT);
    return result_;
  }
  target_ = ResolveLink(target);

  struct stat st {};
  bool exists = false;
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      FailWithErrno(EISDIR);
      return result_;
    }
    // Renaming over a device or a pipe would replace the node itself.
    if (!S_ISREG(st.st_mode)) {
      Fail("Not a regular file");
      return result_;
    }
    const int probe = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
      FailWithErrno(errno);
      return result_;
    }
    ::close(probe);
    exists = true;
  } else if (errno != ENOENT) {
    FailWithErrno(errno);
    return result_;
  }

  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  if (base.empty()) {
    FailWithErrno(EISDIR);
    return result_;
  }

  std::string prefix(1, '.');
  prefix.append(base, 0, kMaxBaseInTempName).append(".tmp");
  RemoveStaleTemporaries(dir, prefix);
  const std::string stem = dir + prefix + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    std::string candidate = stem + std::to_string(temp_counter.fetch_add(1));
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // Held until the file is closed: tells other writers it is in use.
      ::flock(fd, LOCK_EX | LOCK_NB);
      fd_ = fd;
      temp_path_ = std::move(candidate);
    } else if (errno != EEXIST) {
      FailWithErrno(errno);
      return result_;
    }
  }
  if (fd_ < 0) {
    FailWithErrno(EEXIST);
    return result_;
  }

  if (exists) {
    // Best effort: a file written by root for its user stays the user's, and
    // a private file stays private. Owner first, since chown clears set-id bits.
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
  if (result_.ok && ::rename(temp_path_.c_str(), target_.c_str()) != 0) FailWithErrno(errno);
  if (!result_.ok) {
    FileResult result = result_;
    Discard();
    return result;
  }
  temp_path_.clear();

  // Make the rename itself durable; the data is already safe, so a folder
  // that cannot be synced is no reason to report a failure.
  const std::size_t slash = target_.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return result_;
}

void AtomicFileWriter::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
  buffer_.clear();
}

}  // namespace lumacap
