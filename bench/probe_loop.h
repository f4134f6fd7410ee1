#pragma once

// For the probes preloaded into the desktop program (selection_probe.so,
// menu_probe.so): a thread of the probe's own posts one timed action into the
// window's event queue every interval, the next only once the one before has
// ended, and on SIGUSR1 has the probe report its figures.
//
// In an unnamed namespace, as signal_pipe.h: each preloaded probe has its
// own loop.

#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "signal_pipe.h"

namespace {

class ProbeLoop {
 public:
  using Clock = std::chrono::steady_clock;
  // On the GUI thread: the action numbered `count`, posted at `posted`. It
  // calls Finished() once it has ended.
  using Action = void (*)(Clock::time_point posted, int count);
  // On the probe's thread, for each SIGUSR1.
  using Report = void (*)();

  // Starts the loop: an action every LUMACAP_PROBE_INTERVAL_MS milliseconds,
  // or every `default_ms` without it.
  static void Start(int default_ms, Action action, Report report) {
    if (!SignalPipe::Route({SIGUSR1})) return;
    const char* interval = std::getenv("LUMACAP_PROBE_INTERVAL_MS");
    const int asked = interval != nullptr ? std::atoi(interval) : 0;
    std::thread(Run, asked > 0 ? asked : default_ms, action, report).detach();
  }

  // On the GUI thread, first thing in an action: false once the application
  // has begun to quit. Nothing is posted after that, so no action reaches an
  // application that is being destroyed.
  static bool Running() {
    // The application exists by the first action; it is watched from then on.
    static const QMetaObject::Connection watch = QObject::connect(
        QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { quitting_ = true; });
    return !quitting_;
  }

  // The action has ended: the next one may be posted.
  static void Finished() { pending_ = false; }

 private:
  static void Run(int interval_ms, Action action, Report report) {
    for (int count = 0;; ++count) {
      pollfd wait{SignalPipe::ReadEnd(), POLLIN, 0};
      const int ready = poll(&wait, 1, interval_ms);
      if (ready < 0 && errno != EINTR) return;
      if (ready > 0) {
        char byte = 0;
        if (read(SignalPipe::ReadEnd(), &byte, 1) == 1) report();
        continue;
      }
      if (quitting_) return;
      QCoreApplication* app = QCoreApplication::instance();
      if (app == nullptr || pending_.exchange(true)) continue;
      const Clock::time_point posted = Clock::now();
      QMetaObject::invokeMethod(
          app, [action, posted, count] { action(posted, count); }, Qt::QueuedConnection);
    }
  }

  static inline std::atomic<bool> pending_{false};  // one action at a time
  static inline std::atomic<bool> quitting_{false};
};

}  // namespace
