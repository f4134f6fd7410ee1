#include "core/standard_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace lumacap {
namespace {

// In a child process: closes `closed`, mends them, and checks that they were
// reported closed, that each is /dev/null now and that the next file opened
// lands above 2. The exit code is the verdict.
int MendInChild(const std::vector<int>& closed) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    for (const int fd : closed) ::close(fd);
    ClosedStandardDescriptors found;
    if (!OpenStandardDescriptors(&found)) ::_exit(1);
    const bool reported[] = {found.input, found.output, found.error};
    for (int fd = 0; fd <= 2; ++fd) {
      const bool was_closed = std::find(closed.begin(), closed.end(), fd) != closed.end();
      if (reported[fd] != was_closed) ::_exit(5);
    }
    struct stat null {};
    if (::stat("/dev/null", &null) != 0) ::_exit(2);
    for (const int fd : closed) {
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != null.st_rdev) ::_exit(3);
    }
    const int next = ::open("/proc/self/status", O_RDONLY);
    ::_exit(next > 2 ? 0 : 4);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNullBeforeAnythingElse) {
  const std::vector<std::vector<int>> cases = {{}, {1}, {0, 2}, {0, 1, 2}, {2}};
  for (const auto& closed : cases) {
    EXPECT_EQ(MendInChild(closed), 0) << closed.size() << " closed";
  }
}

}  // namespace
}  // namespace lumacap
