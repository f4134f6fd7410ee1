// The capture thread against the desktop program's synchronous hand-off:
// Start/Stop in a loop, Clear during a capture, Stop while a hand-off waits.
// Every cycle checks that no record was lost or stored twice and that the
// two threads never waited for each other; a watchdog fails the run on a
// deadlock instead of letting it hang. Built for ThreadSanitizer too.
#include "hand_off_stress.h"

#include <gtest/gtest.h>

#include <chrono>

#include "hand_off_flood.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

void RunCycles(const test::CycleSource& source, int cycles, std::uint32_t first_seed,
               test::CycleCounts& counts) {
  PacketList store;
  test::Watchdog watchdog;
  for (int i = 0; i < cycles; ++i) {
    const std::uint32_t seed = first_seed + static_cast<std::uint32_t>(i);
    watchdog.Arm(std::chrono::seconds(60), "start/stop cycle with seed " + std::to_string(seed));
    const std::string fault = test::StartStopCycle(store, source, seed, counts);
    watchdog.Disarm();
    ASSERT_EQ(fault, "") << "cycle " << i << ", seed " << seed;
  }
}

TEST(HandOffStress, StartStopFromAFileLosesAndDoublesNoRecord) {
  test::CycleSource source;
  source.file = fixtures::TempPath("numbered.pcap");
  source.datagrams = 1000;
  test::WriteNumberedCapture(source.file, source.datagrams);
  test::CycleCounts counts;
  RunCycles(source, 300, 1, counts);
  EXPECT_EQ(counts.cycles, 300u);
  // The situations that matter did come up.
  EXPECT_GT(counts.stops_waiting, 0u);
  EXPECT_GT(counts.clears, 0u);
  EXPECT_GT(counts.ran_to_end, 0u);
}

TEST(HandOffStress, StartStopOnALiveInterfaceLosesAndDoublesNoRecord) {
  test::CycleSource source;  // no file: live on lo, with datagrams sent each cycle
  test::CycleCounts counts;
  RunCycles(source, 30, 1000, counts);
  EXPECT_EQ(counts.cycles, 30u);
  EXPECT_GT(counts.stops_waiting, 0u);
  EXPECT_GT(counts.rows, 0u);
}

TEST(HandOffStress, AFloodHandsOffInBatchesAsIfOneByOne) {
  const test::FloodSource source = test::MakeFloodSource();
  PacketList store;
  test::FloodCounts counts;
  test::Watchdog watchdog;
  for (std::uint32_t seed = 1; seed <= 40; ++seed) {
    watchdog.Arm(std::chrono::seconds(60), "flood cycle with seed " + std::to_string(seed));
    const std::string fault = test::FloodCycle(store, source, seed, counts);
    watchdog.Disarm();
    ASSERT_EQ(fault, "") << "seed " << seed;
  }
  // The capture fell behind and caught up in batches, trimmed and was
  // cleared meanwhile. (How many hand-offs came one by one depends on how
  // fast this machine reads; the other stress tests cover those.)
  EXPECT_GT(counts.batched, 0u);
  EXPECT_GT(counts.trimmed, 0u);
  EXPECT_GT(counts.clears, 0u);
}

}  // namespace
}  // namespace lumacap
