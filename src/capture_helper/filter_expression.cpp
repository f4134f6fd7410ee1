#include "capture_helper/filter_expression.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "capture/capture_filter.h"
#include "capture_helper/stop_signals.h"

namespace lumacap::helper {

namespace {

// Restores the signal mask that was in place when it was made.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stop, signal_number);
    sigprocmask(SIG_BLOCK, &stop, &previous_);
  }
  ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

  const sigset_t& Previous() const { return previous_; }

 private:
  sigset_t previous_;
};

}  // namespace

std::optional<std::string> ReadFilterExpression(int fd, SetupFailure& failure) {
  std::string expression;
  char buffer[16384];
  // The stop signals are let in only while ppoll waits, so one that comes
  // between the flag's test and the wait still ends the wait: a parent that
  // never closes its end cannot keep us from stopping.
  const StopSignalsBlocked blocked;
  for (;;) {
    if (StopRequested()) return std::nullopt;
    pollfd ready{fd, POLLIN, 0};
    if (ppoll(&ready, 1, nullptr, &blocked.Previous()) < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      failure = Failure("read()", code, "standard input: " + ErrnoText(code));
      return std::nullopt;
    }
    const std::size_t room = kMaxCaptureFilter + 1 - expression.size();
    const ssize_t n = read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      const int code = errno;
      failure = Failure("read()", code, "standard input: " + ErrnoText(code));
      return std::nullopt;
    }
    if (n == 0) return expression;
    expression.append(buffer, static_cast<std::size_t>(n));
    if (expression.size() > kMaxCaptureFilter) return expression;
  }
}

}  // namespace lumacap::helper
