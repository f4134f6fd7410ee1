#pragma once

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
class MainThreadSync {
 public:
  explicit MainThreadSync(std::function<void()> wake_main);

  // Capture thread: runs fn on the main thread and waits for it. An exception
  // fn throws is swallowed on the main thread.
  void Run(const std::function<void()>& fn);

  // Main thread: runs the waiting fn, if any.
  void RunPending();

  // Main thread: waits until done() is true, serving hand-offs meanwhile.
  // done() is tested at least every 10 ms.
  void WaitUntil(const std::function<bool()>& done);

  // Wakes a WaitUntil() so it tests done() again at once.
  void Notify();

 private:
  std::function<void()> wake_main_;
  std::mutex mutex_;
  std::condition_variable cv_;
  const std::function<void()>* pending_ = nullptr;
  bool running_ = false;  // the pending fn is running on the main thread
  unsigned long long finished_serial_ = 0;
  unsigned long long queued_serial_ = 0;
  unsigned long long notify_serial_ = 0;  // counts Notify() calls
};

}  // namespace lumacap
