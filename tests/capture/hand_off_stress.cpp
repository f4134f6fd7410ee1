/*
 * Helpers for the start/stop stress cycles. They write a capture file of numbered UDP datagrams,
 * read those numbers back out of the store and check that they run without a gap. FakeMainLoop
 * runs posted hand-offs on whichever thread calls ProcessEvents, and Watchdog aborts the process
 * when an armed deadline passes. StartStopCycle strings these together: the hand-off is set before
 * Resume, and the loop is drained once more only after Terminate and WaitFor, so that a hand-off
 * arriving after Stop shows up as a fault.
 */
#include "hand_off_stress.h"

#include <pcap/dlt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "capture/thread_sniffer.h"
#include "loopback_traffic.h"
#include "support/capture_files.h"

namespace lumacap::test {

// Each payload is '#', the index in decimal, then `padding` dots. The seconds step every 1000
// datagrams and the microseconds are i % 1000, so i = 1234 gets second offset 1 and 234 µs.
void WriteNumberedCapture(const std::string& path, int count, int padding) {
  fixtures::PcapWriter file(path, DLT_RAW);
  const std::string dots(static_cast<std::size_t>(padding), '.');
  for (int i = 0; i < count; ++i) {
    file.Write(
        {fixtures::UdpIpDatagram(47000, 47001, fixtures::Text("#" + std::to_string(i) + dots)),
         1700000000 + i / 1000, i % 1000});
  }
  file.Close();
}

// Returns -1 unless the payload is '#', at least one digit, then nothing but dots. For example
// "#42.." gives 42, while "#" and "#x" give -1.
int DatagramNumber(const listview_data& record) {
  const TZQPacketData data = record.Data();
  const std::int32_t length = data.GetDataLength();
  if (length < 2 || data.GetData()[0] != '#') return -1;
  int number = 0;
  std::int32_t i = 1;
  // Reading at most nine digits keeps the number below 10^9, within an int; a tenth digit then
  // fails the dot check below.
  for (; i < length && i <= 9 && data.GetData()[i] >= '0' && data.GetData()[i] <= '9'; ++i) {
    number = number * 10 + (data.GetData()[i] - '0');
  }
  // No digit followed the '#'.
  if (i == 1) return -1;
  for (; i < length; ++i) {
    if (data.GetData()[i] != '.') return -1;
  }
  return number;
}

// The store stays locked for the whole read, so the rows cannot change underneath it; rows that
// are not numbered datagrams come back as -1.
std::vector<int> StoredNumbers(const PacketList& store) {
  std::vector<int> numbers;
  const PacketList::Locked locked = store.LockList();
  for (std::int32_t i = 0; i < locked.Count(); ++i)
    numbers.push_back(DatagramNumber(*locked.Get(i)));
  return numbers;
}

// Returns empty when the rows from `first_row` on count up by one from `first_number`. With
// first_row 3 and first_number 5, rows 3, 4 and 5 must hold 5, 6 and 7; rows before first_row are
// not checked.
std::string FindGap(const std::vector<int>& numbers, std::size_t first_row,
                    std::int64_t first_number) {
  for (std::size_t i = first_row; i < numbers.size(); ++i) {
    const std::int64_t expected = first_number + static_cast<std::int64_t>(i - first_row);
    if (numbers[i] != expected) {
      return "row " + std::to_string(i) + " holds datagram " + std::to_string(numbers[i]) +
             " instead of " + std::to_string(expected) + ": a record lost or stored twice";
    }
  }
  return {};
}

// The count is raised under the mutex before the notify, so a waiter's predicate cannot miss it.
void FakeMainLoop::Post() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++posted_;
  }
  cv_.notify_all();
}

// Waits up to `timeout` for an unprocessed post, then runs RunPending once per post since the last
// call. A zero timeout just drains what is already posted. The lock is released first, so a Post
// arriving meanwhile counts toward the next call instead of waiting on the mutex.
void FakeMainLoop::ProcessEvents(std::chrono::microseconds timeout) {
  std::uint64_t events = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return posted_ > processed_; });
    events = posted_ - processed_;
    processed_ = posted_;
  }
  for (std::uint64_t i = 0; i < events; ++i) sync_.RunPending();
}

Watchdog::Watchdog() : thread_([this] { Watch(); }) {}

// quit_ is set under the lock and notified so that Watch leaves either wait; the join comes before
// the members Watch reads are destroyed.
Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

// Arming again moves the deadline: Watch wakes, sees deadline_ changed and waits on the new one.
void Watchdog::Arm(std::chrono::seconds limit, std::string what) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    deadline_ = std::chrono::steady_clock::now() + limit;
    what_ = std::move(what);
  }
  cv_.notify_all();
}

void Watchdog::Disarm() {
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

// While unarmed it waits for any notify. While armed, wait_until returns true on quit, disarm or a
// new deadline. False means the same deadline passed, so it reports `what_` and aborts.
void Watchdog::Watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (!armed_) {
      cv_.wait(lock);
      continue;
    }
    const auto deadline = deadline_;
    if (cv_.wait_until(lock, deadline, [&] { return quit_ || !armed_ || deadline_ != deadline; })) {
      continue;
    }
    std::fprintf(stderr, "no end in time (deadlock?): %s\n", what_.c_str());
    std::fflush(stderr);
    std::abort();
  }
}

namespace {

enum class StopPoint { AtOnce, WhileAHandOffWaits, AfterAPause };

std::string Text(std::int64_t n) { return std::to_string(n); }

}  // namespace

std::string StartStopCycle(PacketList& store, const CycleSource& source, std::uint32_t seed,
                           CycleCounts& counts) {
  using namespace std::chrono;
  std::mt19937 plan(seed);
  // The plan draws all happen before the capture starts, so the cycle's shape does not depend on
  // how many loop turns the timing draws take.
  std::mt19937 timing(seed ^ 0x9E3779B9u);
  auto chance = [](std::mt19937& rng, unsigned percent) { return rng() % 100 < percent; };
  auto below = [](std::mt19937& rng, int n) {
    return static_cast<int>(rng() % static_cast<unsigned>(n));
  };

  // The store keeps the rows of earlier cycles, as the program's does between
  // Stop and Start; it is cleared long before its bound, so that no trim at
  // the front can hide a lost record.
  if (store.Count() > PacketList::PacketListLimit / 2) store.ClearPacketList();
  const std::int32_t before = store.Count();

  const bool live = source.file.empty();
  // Live cycles send 1 to 8 datagrams over loopback; file cycles have the whole file available.
  const int available = live ? 1 + below(plan, 8) : source.datagrams;
  const bool to_end = chance(plan, 3);
  // The number of hand-offs to wait for. For a 5000-datagram file this is 0 to 40, or all 5000 in
  // about 3% of cycles.
  const int serve = to_end ? available : below(plan, std::min(available, 40) + 1);
  const StopPoint stop_point = static_cast<StopPoint>(below(plan, 3));

  const std::thread::id main_thread = std::this_thread::get_id();
  std::string fault;
  auto fail = [&fault](std::string what) {
    if (fault.empty()) fault = std::move(what);
  };
  int served = 0;
  int clears = 0;
  int served_at_last_clear = 0;
  bool cleared_since_hand_off = false;

  // Declared before the capture, so it outlives the thread that uses it.
  FakeMainLoop main_loop;
  TThreadSniffer sniffer(
      true, store, live ? CaptureSourceOptions{"lo", ""} : CaptureSourceOptions{"", source.file});
  if (sniffer.ErrorCode != 0) return "the capture did not start: " + sniffer.ErrorText;
  sniffer.SetHandOff(
      [&](std::int32_t count) {
        if (std::this_thread::get_id() != main_thread) fail("a hand-off ran off the main thread");
        ++served;
        // The capture thread waits while its update runs, so the count it
        // passed is the store's count, unless Clear emptied the store since.
        if (!cleared_since_hand_off && count != store.Count()) {
          fail("a hand-off said " + Text(count) + " rows, the store holds " + Text(store.Count()));
        }
        cleared_since_hand_off = false;
      },
      &main_loop.Sync());
  sniffer.Resume();
  if (live) {
    for (int i = 0; i < available; ++i) {
      // A payload of "#i" with no dots still parses, since the digits may end the payload.
      SendUdp(source.port, static_cast<std::uint16_t>(source.port + 1), "#" + Text(i));
    }
  }

  const auto deadline = steady_clock::now() + seconds(20);
  while (served < serve && steady_clock::now() < deadline) {
    main_loop.ProcessEvents(milliseconds(10));
    // About 40% of turns press Clear, remembering how many hand-offs had run by then.
    if (chance(timing, 40)) {
      store.ClearPacketList();
      ++clears;
      served_at_last_clear = served;
      cleared_since_hand_off = true;
    }
  }
  if (served < serve) fail(Text(served) + " of " + Text(serve) + " hand-offs came");
  if (to_end && !live) {
    // Serving on: a hand-off past the last datagram would otherwise wait.
    while (!sniffer.Finished() && steady_clock::now() < deadline) {
      main_loop.ProcessEvents(milliseconds(1));
    }
    if (!sniffer.Finished()) fail("the capture did not end at the end of its file");
  }

  switch (stop_point) {
    case StopPoint::AtOnce:
      break;
    case StopPoint::WhileAHandOffWaits:
      // With every record already handed off, no hand-off will wait, so the spin is skipped.
      if (served < available) {
        while (!main_loop.Sync().Waiting() && steady_clock::now() < deadline) {
          std::this_thread::yield();
        }
        if (main_loop.Sync().Waiting()) ++counts.stops_waiting;
      }
      break;
    case StopPoint::AfterAPause:
      std::this_thread::sleep_for(microseconds(below(timing, 500)));
      break;
  }
  sniffer.Terminate();
  sniffer.WaitFor();
  // Wake-ups still queued find nothing left to run.
  const int served_at_stop = served;
  main_loop.ProcessEvents(microseconds(0));
  if (served != served_at_stop) fail("a hand-off ran after Stop");
  if (!sniffer.Finished()) fail("the capture thread runs on after Stop");

  const CaptureStats stats = sniffer.Stats();
  const std::uint64_t stored = stats.pipeline.stored;
  // Every stored record must have had its own hand-off.
  if (stored != static_cast<std::uint64_t>(served)) {
    fail(Text(static_cast<std::int64_t>(stored)) + " records stored, " + Text(served) +
         " handed off");
  }
  if (stats.pipeline.received != stored) fail("a numbered datagram was not stored");
  if (!stats.read_error.empty()) fail("read error: " + stats.read_error);
  if (stored > static_cast<std::uint64_t>(available)) fail("more records stored than sent");
  if (to_end && stored != static_cast<std::uint64_t>(available)) {
    fail(Text(static_cast<std::int64_t>(stored)) + " of " + Text(available) + " records stored");
  }

  const std::vector<int> numbers = StoredNumbers(store);
  // Rows of earlier cycles, then this cycle's records in the order sent.
  // Clear removed every record handed off before it; the one stored but not
  // yet handed off when Clear was pressed may have gone with them or not.
  const std::size_t first_row = clears == 0 ? static_cast<std::size_t>(before) : 0;
  const std::int64_t kept =
      static_cast<std::int64_t>(numbers.size() - std::min(first_row, numbers.size()));
  const std::int64_t first_number = served - kept;
  const bool first_ok = clears == 0 ? first_number == 0
                                    : (first_number == served_at_last_clear ||
                                       first_number == served_at_last_clear + 1);
  if (numbers.size() < first_row || !first_ok) {
    fail("the store holds " + Text(static_cast<std::int64_t>(numbers.size())) + " rows after " +
         Text(before) + " before, " + Text(served) + " stored and " + Text(clears) + " clears");
  }
  // The gap search runs only when no earlier check failed, so the first fault reported stays the
  // most direct one.
  if (fault.empty()) fail(FindGap(numbers, first_row, first_number));

  ++counts.cycles;
  counts.rows += stored;
  counts.clears += static_cast<std::uint64_t>(clears);
  if (to_end) ++counts.ran_to_end;
  return fault;
}

}  // namespace lumacap::test
