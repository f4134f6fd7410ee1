// Preloaded into the desktop program by the live-rate and soak scripts
// (LD_PRELOAD): SIGTERM or SIGINT closes its windows the way the user's
// close does, so the program stops its capture, reports its counts (with
// -DEBUG) and saves its settings before it exits. The program itself keeps
// the default signal handling; this exists only so a script can measure the
// unmodified binary and still read its kernel drop count at the end.
//
// The handler only writes a byte to a pipe; a thread waiting on the pipe
// queues the close onto the GUI thread.

#include <unistd.h>

#include <QApplication>
#include <QMetaObject>
#include <cerrno>
#include <thread>

#include "signal_pipe.h"

namespace {

void WaitAndClose() {
  char byte = 0;
  for (;;) {
    const ssize_t got = read(SignalPipe::ReadEnd(), &byte, 1);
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
  if (!SignalPipe::Route({SIGTERM, SIGINT})) return;
  std::thread(WaitAndClose).detach();
}

}  // namespace
