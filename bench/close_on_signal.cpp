// Preloaded into the desktop program by the live-rate and soak scripts
// (LD_PRELOAD): SIGTERM or SIGINT closes its windows the way the user's
// close does, so the program stops its capture, reports its counts (with
// -DEBUG) and saves its settings before it exits. The program itself keeps
// the default signal handling; this exists only so a script can measure the
// unmodified binary and still read its kernel drop count at the end.
//
// The handler only writes a byte to a pipe; a thread waiting on the pipe
// queues the close onto the GUI thread.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <cerrno>
#include <thread>

namespace {

int signal_pipe[2] = {-1, -1};

void OnSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
  errno = saved;
}

void WaitAndClose() {
  char byte = 0;
  for (;;) {
    const ssize_t got = read(signal_pipe[0], &byte, 1);
    if (got == 1) break;
    if (got < 0 && errno == EINTR) continue;
    return;
  }
  // A signal that comes before the application exists is answered when it
  // does; the script waits for the capture to start anyway.
  while (QCoreApplication::instance() == nullptr) usleep(10000);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [] { QApplication::closeAllWindows(); }, Qt::QueuedConnection);
}

__attribute__((constructor)) void InstallCloseOnSignal() {
  if (pipe2(signal_pipe, O_CLOEXEC) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::thread(WaitAndClose).detach();
}

}  // namespace
