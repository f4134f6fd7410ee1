#include "capture_helper/process_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace lumacap::helper {

namespace {

// The fallback for kernels without close_range: the open descriptors as
// /proc lists them, or, without /proc, every number up to the limit.
void CloseOneByOne() {
  std::vector<int> open;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
      char* end = nullptr;
      const long fd = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0' && fd > 2 && fd != own) {
        open.push_back(static_cast<int>(fd));
      }
    }
    closedir(dir);
    for (const int fd : open) close(fd);
    return;
  }
  rlimit limit{};
  rlim_t highest = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    highest = limit.rlim_cur;
  }
  // Bounded: a huge limit must not make start-up take minutes.
  if (highest > (1u << 20)) highest = 1u << 20;
  for (rlim_t fd = 3; fd < highest; ++fd) close(static_cast<int>(fd));
}

}  // namespace

bool OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 && errno != EBADF) return false;
    const int wanted = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    // An O_PATH descriptor reads and writes nothing, whatever its mode says.
    const int mode = flags & O_ACCMODE;
    if (flags >= 0 && (flags & O_PATH) == 0 && (mode == wanted || mode == O_RDWR)) continue;
    const int null = open("/dev/null", wanted | O_NOCTTY);
    if (null < 0) return false;
    // A closed one is the lowest free number, which open() took; one open
    // the wrong way is replaced.
    if (null != fd) {
      const bool moved = dup2(null, fd) == fd;
      close(null);
      if (!moved) return false;
    }
  }
  return true;
}

void CloseInheritedDescriptors() {
  if (close_range(3, ~0U, 0) == 0) return;
  CloseOneByOne();
}

void ForgetEnvironment() {
  // The kernel shows the strings we were started with in /proc/PID/environ
  // whatever environ points to; clearenv() alone would leave them there.
  if (environ != nullptr) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      std::memset(*entry, 0, std::strlen(*entry));
    }
  }
  clearenv();
}

}  // namespace lumacap::helper
