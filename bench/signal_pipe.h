#pragma once

// For the libraries the bench scripts preload into the desktop program: a
// signal handler may do next to nothing, so it only writes a byte to a pipe,
// and a thread of the library's own reads the pipe and does the work.
//
// In an unnamed namespace on purpose: each preloaded library gets a pipe of
// its own, where an exported one would be shared by all of them.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace {

class SignalPipe {
 public:
  // Makes the pipe and routes the signals to it; false when it could not.
  static bool Route(std::initializer_list<int> numbers) {
    if (pipe2(fds_, O_CLOEXEC) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int each : numbers) sigaction(each, &action, nullptr);
    return true;
  }

  // Where a byte appears for each signal.
  static int ReadEnd() { return fds_[0]; }

 private:
  static void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(fds_[1], &byte, 1);
    errno = saved;
  }

  static inline int fds_[2] = {-1, -1};
};

}  // namespace
