#include "gui/single_instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

std::string SingleInstanceLock::PathFor(const std::string& title) {
  const char* folder = UsableFolder("LUMACAP_RUNTIME_DIR");
  if (folder == nullptr) folder = UsableFolder("XDG_RUNTIME_DIR");
  if (folder != nullptr) {
    std::string path(folder);
    if (path.back() != '/') path += '/';
    return path + title + ".lock";
  }
  return "/tmp/" + title + "-" + std::to_string(::getuid()) + ".lock";
}

SingleInstanceLock::SingleInstanceLock(const std::string& path) : path_(path) {
  // O_CLOEXEC: a program we start (the desktop's document opener) must not
  // inherit the lock and keep it after we end. O_NOFOLLOW: in a shared folder
  // like /tmp a planted link must not make us create or lock another file.
  do {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ < 0) {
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
