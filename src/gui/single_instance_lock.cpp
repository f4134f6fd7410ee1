#include "gui/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace lumacap {

namespace {

// A runtime folder counts only when it is an absolute path; anything else
// would put the lock somewhere that depends on the working directory.
const char* UsableFolder(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] == '/' ? value : nullptr;
}

// A folder of this user in which nobody else may make or replace files.
bool IsPrivate(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// Our folder in the shared temporary folder. Another user may have made the
// name first, or put a link there; then it is not ours and is not used.
bool MakePrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  // Ours but open to others (made under another umask): close it.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

std::string LockIn(std::string folder, const std::string& title) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + title + ".lock";
}

}  // namespace

std::string SingleInstanceLock::PathFor(const std::string& title) {
  return PathFor(title, UsableFolder("XDG_RUNTIME_DIR"), "/tmp");
}

std::string SingleInstanceLock::PathFor(const std::string& title, const char* runtime_folder,
                                        const std::string& temporary_folder) {
  struct stat st {};
  if (runtime_folder != nullptr && runtime_folder[0] == '/' && ::stat(runtime_folder, &st) == 0 &&
      IsPrivate(st)) {
    return LockIn(runtime_folder, title);
  }
  std::string folder = temporary_folder;
  if (folder.empty() || folder.back() != '/') folder += '/';
  folder += title + "-" + std::to_string(::geteuid());
  if (!MakePrivateFolder(folder)) return {};
  return LockIn(folder, title);
}

SingleInstanceLock::SingleInstanceLock(const std::string& path) : path_(path) {
  if (path_.empty()) return;
  // O_CLOEXEC: a program we start (the desktop's document opener) must not
  // inherit the lock and keep it after we end. O_NOFOLLOW: a planted link
  // must not make us create or lock another file.
  do {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
    state_ = State::Unavailable;
    return;
  }
  // Another user's file, or no file at all, is not our lock.
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd_);
    fd_ = -1;
    state_ = State::Unavailable;
    return;
  }
  int rc;
  do {
    rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    state_ = State::Acquired;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Unavailable;
  ::close(fd_);
  fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() { Release(); }

void SingleInstanceLock::Release() {
  if (fd_ < 0) return;
  // The file stays: an instance starting right now may already have opened
  // it, and removing it would let the next one lock a different file, giving
  // two instances at once.
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace lumacap
