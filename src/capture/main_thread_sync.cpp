#include "capture/main_thread_sync.h"

#include <chrono>
#include <thread>

namespace lumacap {

namespace {

using Clock = std::chrono::steady_clock;

// How long a thread keeps looking for the other's answer before it sleeps.
// Datagrams reach the capture thread in blocks, so within a block the next
// hand-off follows the last within a few microseconds.
constexpr auto kLinger = std::chrono::microseconds(50);
// The longest the main thread serves hand-offs before its event loop gets a
// turn (painting, input).
constexpr auto kMaxServe = std::chrono::milliseconds(2);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Tests ready() until it is true or `limit` has passed, and says which. Now
// and then it yields its core, in case the thread it waits for shares it.
template <typename Ready>
bool SpinFor(Clock::duration limit, Ready ready) {
  const auto end = Clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
    if (i % 64 != 0) {
      CpuRelax();
      continue;
    }
    if (Clock::now() >= end) return ready();
    std::this_thread::yield();
  }
}

}  // namespace

MainThreadSync::MainThreadSync(std::function<void()> wake_main)
    : wake_main_(std::move(wake_main)) {}

void MainThreadSync::Run(const std::function<void()>& fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  // One capture thread at a time hands off; a second caller waits its turn.
  cv_.wait(lock, [&] { return pending_ == nullptr; });
  pending_ = &fn;
  has_pending_.store(true, std::memory_order_release);
  const unsigned long long mine = ++queued_serial_;
  // A main thread still inside RunPending finds this one by itself, and one
  // posted wake-up that has not been served yet serves this one too.
  const bool wake = !serving_ && !wake_posted_;
  if (wake) wake_posted_ = true;
  lock.unlock();
  cv_.notify_all();  // a WaitUntil on the main thread
  if (wake && wake_main_) wake_main_();
  const auto done = [&] { return finished_serial_.load(std::memory_order_acquire) >= mine; };
  if (SpinFor(kLinger, done)) return;
  lock.lock();
  cv_.wait(lock, done);
}

bool MainThreadSync::RunOne(std::unique_lock<std::mutex>& lock) {
  if (pending_ == nullptr) return false;
  const std::function<void()>* fn = pending_;
  lock.unlock();
  try {
    (*fn)();
  } catch (...) {
    // A failing update costs its own datagram's view update, nothing more.
  }
  lock.lock();
  pending_ = nullptr;
  has_pending_.store(false, std::memory_order_relaxed);
  finished_serial_.fetch_add(1, std::memory_order_release);
  // Woken after the unlock, a sleeping capture thread finds the mutex free
  // instead of blocking on it at once.
  lock.unlock();
  cv_.notify_all();
  lock.lock();
  return true;
}

void MainThreadSync::RunPending() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_posted_ = false;
  // Not from inside a running fn: an update that lets the event loop in
  // could otherwise run the same fn a second time from inside itself.
  if (serving_) return;
  serving_ = true;
  const auto end = Clock::now() + kMaxServe;
  while (RunOne(lock) && Clock::now() < end) {
    lock.unlock();
    SpinFor(kLinger, [this] { return has_pending_.load(std::memory_order_acquire); });
    lock.lock();
  }
  serving_ = false;
  // One queued while we were serving posted no wake-up; post it now that
  // the event loop gets its turn.
  if (pending_ != nullptr && !wake_posted_) {
    wake_posted_ = true;
    lock.unlock();
    if (wake_main_) wake_main_();
  }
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
                 [&] { return pending_ != nullptr || notify_serial_ != notified; });
  }
  RunPending();
}

void MainThreadSync::Notify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++notify_serial_;
  }
  cv_.notify_all();
}

bool MainThreadSync::Waiting() {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_ != nullptr && !serving_;
}

}  // namespace lumacap
