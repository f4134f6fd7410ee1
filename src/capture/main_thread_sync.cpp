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
  if (pending_ == nullptr) return;
  const std::function<void()>* fn = pending_;
  lock.unlock();
  try {
    (*fn)();
  } catch (...) {
    // A failing update costs its own datagram's view update, nothing more.
  }
  lock.lock();
  pending_ = nullptr;
  ++finished_serial_;
  cv_.notify_all();
}

void MainThreadSync::WaitUntil(const std::function<bool()>& done) {
  while (!done()) {
    RunPending();
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return pending_ != nullptr; });
  }
  RunPending();
}

void MainThreadSync::Notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  cv_.notify_all();
}

}  // namespace lumacap
