#include "capture/main_thread_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace lumacap {
namespace {

// A main loop that runs RunPending only for the wake-ups posted to it, as
// the desktop program's event loop does: a wake-up the hand-off forgets to
// post leaves the capture thread waiting, and the loop reports it instead
// of waiting for ever.
class StrictMainLoop {
 public:
  MainThreadSync sync{[this] { Post(); }};

  // Serves wake-ups until done() holds; false when none came for 10 s.
  template <typename Done>
  bool ServeUntil(Done done) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done()) {
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return posted_ > 0 || done(); })) {
        return false;
      }
      const int events = posted_;
      posted_ = 0;
      lock.unlock();
      for (int i = 0; i < events; ++i) sync.RunPending();
      lock.lock();
    }
    return true;
  }

  void Post() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++posted_;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int posted_ = 0;
};

// The gaps between hand-offs straddle the time the main thread keeps looking
// for the next one, so some come just as it gives up; updates that sleep
// make it leave for its event loop with one still to run.
TEST(MainThreadSync, EveryHandOffRunsOnceInOrderOnTheMainThreadAndNoWakeUpIsLost) {
  for (const int update_sleep_us : {0, 700}) {
    SCOPED_TRACE(update_sleep_us);
    StrictMainLoop main_loop;
    const std::thread::id main_thread = std::this_thread::get_id();
    const int kHandOffs = update_sleep_us == 0 ? 3000 : 200;
    int last_run = -1;  // written on the main thread only
    bool wrong_thread = false;
    bool out_of_order = false;
    bool returned_early = false;
    std::atomic<bool> done{false};
    std::thread capture([&] {
      std::mt19937 gaps(update_sleep_us);
      for (int i = 0; i < kHandOffs; ++i) {
        main_loop.sync.Run([&, i] {
          wrong_thread |= std::this_thread::get_id() != main_thread;
          out_of_order |= last_run != i - 1;
          last_run = i;
          if (update_sleep_us > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(update_sleep_us));
          }
        });
        // Run returned, so its update has run.
        returned_early |= last_run != i;
        std::this_thread::sleep_for(std::chrono::microseconds(gaps() % 120));
      }
      done = true;
      main_loop.Post();
    });
    const bool served = main_loop.ServeUntil([&] { return done.load(); });
    if (!served) {
      ADD_FAILURE() << "a hand-off waits with no wake-up posted";
      std::abort();  // the capture thread cannot be joined
    }
    capture.join();
    EXPECT_EQ(last_run, kHandOffs - 1);
    EXPECT_FALSE(wrong_thread);
    EXPECT_FALSE(out_of_order);
    EXPECT_FALSE(returned_early);
  }
}

TEST(MainThreadSync, AFailingUpdateEndsItsOwnHandOffOnly) {
  StrictMainLoop main_loop;
  int ran = 0;
  std::atomic<bool> done{false};
  std::thread capture([&] {
    main_loop.sync.Run([] { throw std::runtime_error("update failed"); });
    main_loop.sync.Run([&] { ++ran; });
    done = true;
    main_loop.Post();
  });
  ASSERT_TRUE(main_loop.ServeUntil([&] { return done.load(); }));
  capture.join();
  EXPECT_EQ(ran, 1);
}

}  // namespace
}  // namespace lumacap
