#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace lumacap {

// The synchronous hand-off between a capture thread and the main thread.
//
// The capture thread calls Run(fn): fn is queued, the main thread is woken
// through the wake function (the GUI posts a queued call that runs
// RunPending()), and Run returns once fn has run on the main thread.
// WaitUntil() on the main thread runs a pending fn itself while it waits for
// something else (the capture thread's end), so the two threads never wait
// for each other.
//
// A hand-off per datagram means two wake-ups per datagram when each thread
// sleeps until the other calls; across cores (and on virtual machines, whose
// idle cores must be woken by the host) that costs far more than the update
// itself. So while datagrams come in quick succession both threads keep
// looking for a short while before they sleep: the capture thread for its
// update to be done, the main thread (inside RunPending) for the next
// update, which it then runs without a wake-up being posted. The main thread
// returns to its event loop after kMaxServe at the latest, and whenever no
// update came within kLinger.
class MainThreadSync {
 public:
  explicit MainThreadSync(std::function<void()> wake_main);

  // Capture thread: runs fn on the main thread and waits for it. An exception
  // fn throws is swallowed on the main thread.
  void Run(const std::function<void()>& fn);

  // Main thread: runs the waiting fn, if any, and those that follow it
  // closely (see above).
  void RunPending();

  // Main thread: waits until done() is true, serving hand-offs meanwhile.
  // done() is tested at least every 10 ms.
  void WaitUntil(const std::function<bool()>& done);

  // Wakes a WaitUntil() so it tests done() again at once.
  void Notify();

  // Any thread: whether a hand-off has been queued and has not started yet.
  bool Waiting();

 private:
  // Runs the pending fn, if any, with the mutex held on entry and on return
  // (released while fn runs). Returns whether one ran.
  bool RunOne(std::unique_lock<std::mutex>& lock);

  std::function<void()> wake_main_;
  std::mutex mutex_;
  std::condition_variable cv_;
  const std::function<void()>* pending_ = nullptr;
  // Mirrors pending_ != nullptr for the main thread's look without the mutex.
  std::atomic<bool> has_pending_{false};
  // The main thread is inside RunPending and will find a new hand-off by
  // itself: no wake-up needed.
  bool serving_ = false;
  // A wake-up was posted and no RunPending has started since.
  bool wake_posted_ = false;
  std::atomic<unsigned long long> finished_serial_{0};
  unsigned long long queued_serial_ = 0;
  unsigned long long notify_serial_ = 0;  // counts Notify() calls
};

}  // namespace lumacap
