#include "hand_off_flood.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "capture/thread_sniffer.h"
#include "hand_off_stress.h"
#include "support/temp_folder.h"

namespace lumacap::test {

namespace {

std::string Text(std::int64_t n) { return std::to_string(n); }

// Pours bytes into a FIFO, through a pipe as large as the capture helper's,
// until all are written or the reader has gone.
class FifoWriter {
 public:
  FifoWriter(std::string fifo, std::string bytes)
      : fifo_(std::move(fifo)), bytes_(std::move(bytes)), thread_([this] { Pour(); }) {}
  ~FifoWriter() {
    stop_.store(true);
    thread_.join();
  }
  // Waits until the pipe is full (the reader is a whole pipe behind) or the
  // writer has ended; false after `limit`.
  bool WaitUntilFull(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!full_.load() && !ended_.load()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  void Pour() {
    int fd = -1;
    // There is no reader until the capture has opened the FIFO; without one
    // (a capture that failed) the cycle's end stops the wait.
    while (!stop_.load() && fd < 0) {
      fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (fd < 0) {
      ended_.store(true);
      return;
    }
    ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
    std::size_t at = 0;
    while (!stop_.load() && at < bytes_.size()) {
      const ssize_t n =
          ::write(fd, bytes_.data() + at, std::min<std::size_t>(bytes_.size() - at, 65536));
      if (n > 0) {
        at += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EAGAIN && !full_.load()) {
        // The pipe is full: from here on each write waits for room.
        full_.store(true);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        break;  // the reader closed the FIFO: the capture stopped
      }
    }
    ::close(fd);
    ended_.store(true);
  }

  const std::string fifo_;
  const std::string bytes_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> full_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// The store's count after `added` records stored one at a time into a store
// holding `count`.
std::int32_t CountAfterOneByOne(std::int32_t count, std::uint64_t added) {
  for (std::uint64_t i = 0; i < added; ++i) {
    if (++count > PacketList::PacketListLimit) count = PacketList::PacketListTrimTo;
  }
  return count;
}

}  // namespace

FloodSource MakeFloodSource() {
  FloodSource source;
  source.file = fixtures::TempPath("flood.pcap");
  source.fifo = fixtures::TempPath("flood.fifo");
  source.datagrams = 5000;
  WriteNumberedCapture(source.file, source.datagrams, 1000);
  return source;
}

std::string FloodCycle(PacketList& store, const FloodSource& source, std::uint32_t seed,
                       FloodCounts& counts) {
  using namespace std::chrono;
  // A reader that stops first must end the writer's write, not the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::mt19937 plan(seed);
  std::mt19937 timing(seed ^ 0x85EBCA6Bu);
  auto chance = [](std::mt19937& rng, unsigned percent) { return rng() % 100 < percent; };
  auto below = [](std::mt19937& rng, int n) {
    return static_cast<int>(rng() % static_cast<unsigned>(n));
  };
  const int turns = 1 + below(plan, 40);
  const auto pause = microseconds(100 + below(plan, 2000));
  const bool press_clear = chance(plan, 50);
  // Half the cycles start a whole pipe behind; the others fall behind, or
  // not, as the main loop's pauses have it.
  const bool start_behind = chance(plan, 50);
  // Now and then the store is filled up near its bound first, so that the
  // batches trim it.
  if (chance(plan, 25) && store.Count() < PacketList::PacketListLimit - 2000) {
    const listview_data filler("t", "s", "d", 0, "UDP", "", nullptr, 0);
    while (store.Count() < PacketList::PacketListLimit - below(plan, 2000)) {
      store.StoreAndTrim(filler);
    }
  }

  std::ifstream in(source.file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(source.fifo.c_str());
  if (::mkfifo(source.fifo.c_str(), 0600) != 0) return "cannot make the FIFO " + source.fifo;

  std::uint64_t total_before;
  std::int32_t count_before;
  {
    const PacketList::Locked locked = store.LockList();
    total_before = locked.Removed() + static_cast<std::uint64_t>(locked.Count());
    count_before = locked.Count();
  }

  const std::thread::id main_thread = std::this_thread::get_id();
  std::string fault;
  auto fail = [&fault](std::string what) {
    if (fault.empty()) fault = std::move(what);
  };
  int served = 0;
  int clears = 0;
  bool cleared_since_hand_off = false;
  std::uint64_t told_total = total_before;

  // Declared before the capture, so that both outlive its thread; the
  // capture closes the FIFO first, which ends the writer's last write.
  FakeMainLoop main_loop;
  FifoWriter writer(source.fifo, std::move(bytes));
  // A cycle that starts behind finds the pipe full at its first read: a
  // reader of our own lets the writer fill it before the capture opens.
  const int early_reader =
      start_behind ? ::open(source.fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (early_reader >= 0 && !writer.WaitUntilFull(seconds(10))) fail("the FIFO did not fill");
  TThreadSniffer sniffer(true, store, CaptureSourceOptions{"", source.fifo});
  if (early_reader >= 0) ::close(early_reader);
  if (sniffer.ErrorCode != 0) return "the capture did not start: " + sniffer.ErrorText;
  sniffer.SetHandOff(
      [&](std::int32_t count) {
        if (std::this_thread::get_id() != main_thread) fail("a hand-off ran off the main thread");
        ++served;
        const PacketList::Locked locked = store.LockList();
        if (!cleared_since_hand_off && count != locked.Count()) {
          fail("a hand-off said " + Text(count) + " rows, the store holds " + Text(locked.Count()));
        }
        cleared_since_hand_off = false;
        // What a view taking the store's state now knows of.
        told_total = locked.Removed() + static_cast<std::uint64_t>(locked.Count());
      },
      &main_loop.Sync());
  sniffer.Resume();

  const auto deadline = steady_clock::now() + seconds(20);
  for (int turn = 0; turn < turns && !sniffer.Finished() && steady_clock::now() < deadline;
       ++turn) {
    main_loop.ProcessEvents(milliseconds(10));
    // A main thread busy elsewhere: the datagrams pile up in the pipe.
    std::this_thread::sleep_for(pause);
    if (press_clear && chance(timing, 10)) {
      store.ClearPacketList();
      ++clears;
      cleared_since_hand_off = true;
    }
  }
  sniffer.Terminate();
  sniffer.WaitFor();
  const int served_at_stop = served;
  main_loop.ProcessEvents(microseconds(0));
  if (served != served_at_stop) fail("a hand-off ran after Stop");

  const CaptureStats stats = sniffer.Stats();
  const std::uint64_t stored = stats.pipeline.stored;
  if (stats.pipeline.received != stored) fail("a numbered datagram was not stored");
  if (stored > static_cast<std::uint64_t>(source.datagrams)) fail("more records stored than sent");
  // Every record stored was published and the window told of it before
  // Stop returned, batched or not.
  if (told_total != total_before + stored) {
    fail("the window was told of " + Text(static_cast<std::int64_t>(told_total - total_before)) +
         " of " + Text(static_cast<std::int64_t>(stored)) + " records");
  }

  const std::vector<int> numbers = StoredNumbers(store);
  // Without Clear the store is what storing the records one by one makes of
  // it; after one, it holds this cycle's rows alone.
  if (clears == 0) {
    const std::int32_t expected = CountAfterOneByOne(count_before, stored);
    if (static_cast<std::int32_t>(numbers.size()) != expected) {
      fail("the store holds " + Text(static_cast<std::int64_t>(numbers.size())) +
           " rows; one by one it would hold " + Text(expected));
    }
    if (static_cast<std::uint64_t>(count_before) + stored > PacketList::PacketListLimit) {
      ++counts.trimmed;
    }
  } else if (numbers.size() > stored) {
    fail("after Clear the store holds " + Text(static_cast<std::int64_t>(numbers.size())) +
         " rows of " + Text(static_cast<std::int64_t>(stored)) + " stored");
  }
  // This cycle's rows are the last ones, in the order sent, the newest last.
  const std::size_t mine =
      clears == 0 ? std::min<std::size_t>(numbers.size(), stored) : numbers.size();
  if (fault.empty()) {
    fail(FindGap(numbers, numbers.size() - mine, static_cast<std::int64_t>(stored - mine)));
  }

  ++counts.cycles;
  counts.rows += stored;
  counts.hand_offs += static_cast<std::uint64_t>(served);
  counts.batched += sniffer.BatchedHandOffs();
  counts.clears += static_cast<std::uint64_t>(clears);
  ::unlink(source.fifo.c_str());
  return fault;
}

}  // namespace lumacap::test
