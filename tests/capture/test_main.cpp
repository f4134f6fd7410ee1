// Every test in a binary built with this main runs inside a network
// namespace of its own, holding only a loopback interface that is up: live
// captures see exactly the traffic the tests send, and none of it can leave
// the machine.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "built_helper.h"
#include "support/temp_folder.h"

namespace {

bool BringLoopbackUp() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (ok) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (unshare(CLONE_NEWNET) != 0) {
    std::fprintf(stderr, "cannot make a network namespace (run as root): %s\n",
                 std::strerror(errno));
    return 1;
  }
  if (!BringLoopbackUp()) {
    std::fprintf(stderr, "cannot bring lo up: %s\n", std::strerror(errno));
    return 1;
  }
  if (lumacap::test::UseBuiltCaptureHelper().empty()) {
    std::fprintf(stderr, "cannot copy the capture helper\n");
    return 1;
  }
  // Time stamps of capture files are shown in local time; fix the zone.
  setenv("TZ", "UTC", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  lumacap::fixtures::RemoveTempFolder();
  return result;
}
