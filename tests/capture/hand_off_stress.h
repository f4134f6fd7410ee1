#pragma once

// Start/Stop cycles of the capture thread with the desktop program's
// synchronous hand-off, driven from a fake main loop on the calling thread.
// Shared by the capture tests (a few hundred cycles) and the stress program
// (as many as asked for).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capture/main_thread_sync.h"
#include "core/packet_list.h"

namespace lumacap::test {

// Writes a raw-IP capture file of `count` UDP datagrams whose payloads are
// their numbers ("#0", "#1", ...), in that order, each followed by `padding`
// dots.
void WriteNumberedCapture(const std::string& path, int count, int padding = 0);

// The number a stored datagram carries, or -1 for any other datagram.
int DatagramNumber(const listview_data& record);
// The numbers of every record in the store, in its order.
std::vector<int> StoredNumbers(const PacketList& store);
// Whether numbers[first_row..] count up from first_number without a gap:
// empty when they do, else which row holds what.
std::string FindGap(const std::vector<int>& numbers, std::size_t first_row,
                    std::int64_t first_number);

// The desktop program's main thread as the capture thread sees it: a
// hand-off posts a wake-up event, and each event processed runs whatever
// update waits (nothing, when Stop has served it already).
class FakeMainLoop {
 public:
  MainThreadSync& Sync() { return sync_; }
  // Processes posted events, waiting at most `timeout` for the first one.
  void ProcessEvents(std::chrono::microseconds timeout);

 private:
  void Post();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t posted_ = 0;
  std::uint64_t processed_ = 0;
  MainThreadSync sync_{[this] { Post(); }};
};

// Aborts the process with a message when a cycle has not ended within its
// time: a deadlock must fail the run, not hang it.
class Watchdog {
 public:
  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  void Arm(std::chrono::seconds limit, std::string what);
  void Disarm();

 private:
  void Watch();

  std::mutex mutex_;
  std::condition_variable cv_;
  bool armed_ = false;
  bool quit_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::string what_;
  std::thread thread_;
};

struct CycleSource {
  // A capture file written by WriteNumberedCapture with `datagrams` in it,
  // or, with `file` empty, a live capture on lo of datagrams the cycle sends.
  std::string file;
  int datagrams = 0;
  std::uint16_t port = 47000;  // live: the source port of what is sent
};

struct CycleCounts {
  std::uint64_t cycles = 0;
  std::uint64_t rows = 0;           // records stored and handed off
  std::uint64_t clears = 0;         // Clear pressed during a capture
  std::uint64_t stops_waiting = 0;  // Stop pressed while a hand-off waited
  std::uint64_t ran_to_end = 0;     // file read to its end before Stop
};

// One capture from Start to Stop into `store`, with the main loop serving
// hand-offs, pressing Clear now and then, and pressing Stop at a random point
// (before any hand-off, while one waits, after the file ended). The seed
// fixes the plan (how many hand-offs to serve, where to stop); the moments of
// Clear and the pauses vary with the timing. Returns an empty string when
// every check held, else what went wrong: a record lost or stored twice, a
// hand-off lost, run twice, run off the main thread or given a count other
// than the store's, or a capture that would not stop.
std::string StartStopCycle(PacketList& store, const CycleSource& source, std::uint32_t seed,
                           CycleCounts& counts);

}  // namespace lumacap::test
