#include "capture/main_thread_sync.h"

#include <chrono>

namespace lumacap {

MainThreadSync::MainThreadSync(std::function<void()> wake_main)
    : wake_main_(std::move(wake_main)) {}

void MainThreadSync::Run(const std::function<void()>& fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One capture thread at a time hands off; a second caller waits its turn.
  cv_.wait(lock, [&] { return pending_ == nullptr; });
  pending_ = &fn;
  const unsigned long long mine = ++queued_serial_;
  cv_.notify_all();
  lock.unlock();
  if (wake_main_) wake_main_();
  lock.lock();
  cv_.wait(lock, [&] { return finished_serial_ >= mine; });
}

void MainThreadSync::RunPending() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Not while fn already runs: an update that lets the event loop in could
  // otherwise run the same fn a second time from inside itself.
  if (pending_ == nullptr || running_) return;
  const std::function<void()>* fn = pending_;
  running_ = true;
  lock.unlock();
  try {
    (*fn)();
  } catch (...) {
    // A failing update costs its own datagram's view update, nothing more.
  }
  lock.lock();
  running_ = false;
  pending_ = nullptr;
  ++finished_serial_;
  // Woken after the unlock, the capture thread finds the mutex free instead
  // of blocking on it at once: one hand-off per datagram makes this count
  // (about a third more hand-offs per second, measured).
  lock.unlock();
  cv_.notify_all();
}

void MainThreadSync::WaitUntil(const std::function<bool()>& done) {
  for (;;) {
    unsigned long long notified;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      notified = notify_serial_;
    }
    // Read before done(), so a Notify() that follows the test is not missed.
    if (done()) break;
    RunPending();
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(10),
                 [&] { return (pending_ != nullptr && !running_) || notify_serial_ != notified; });
  }
  RunPending();
}

void MainThreadSync::Notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++notify_serial_;
  cv_.notify_all();
}

}  // namespace lumacap
