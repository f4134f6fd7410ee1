#include "core/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace lumacap {

bool OpenStandardDescriptors(ClosedStandardDescriptors* closed) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (closed != nullptr) {
      bool* const flags[] = {&closed->input, &closed->output, &closed->error};
      *flags[fd] = true;
    }
    // open() takes the lowest free descriptor: this one, as those below it
    // are open by now. Not O_CLOEXEC: what we start inherits it as we did.
    int opened;
    do {
      opened = ::open("/dev/null", O_RDWR | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened != fd) {
      if (opened >= 0) ::close(opened);
      return false;
    }
  }
  return true;
}

}  // namespace lumacap
