// The start/stop stress program: many more cycles than the tests run, from a
// capture file of numbered datagrams, with the same checks. Not run by ctest;
// run it by hand, best in a ThreadSanitizer build:
//
//   capture_stress [CYCLES [FIRST_SEED]]     (default: 10000 cycles, seed 1)
//   capture_stress --flood [CYCLES [FIRST_SEED]]
//
// --flood runs the cycles of a capture that has fallen behind its source (a
// FIFO poured full) and hands off in batches, with Clear and trims.
//
// Exits 0 when every cycle passed; on the first fault it says which cycle
// and seed (rerun with that seed to see it again) and exits 1.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hand_off_flood.h"
#include "hand_off_stress.h"
#include "support/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `cycle(seed)` for seeds first_seed, first_seed + 1, ... under a
// watchdog until `cycles` have passed or one fails (said on stderr, 1).
template <typename Cycle>
int RunCycles(const char* kind, long cycles, unsigned long first_seed, Cycle cycle) {
  lumacap::test::Watchdog watchdog;
  for (long i = 0; i < cycles; ++i) {
    const auto seed = static_cast<std::uint32_t>(first_seed + static_cast<unsigned long>(i));
    watchdog.Arm(std::chrono::seconds(60),
                 std::string(kind) + " " + std::to_string(i) + ", seed " + std::to_string(seed));
    const std::string fault = cycle(seed);
    watchdog.Disarm();
    if (!fault.empty()) {
      std::fprintf(stderr, "%s %ld, seed %u: %s\n", kind, i, seed, fault.c_str());
      return 1;
    }
  }
  return 0;
}

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int RunFlood(long cycles, unsigned long first_seed) {
  using namespace lumacap;
  const test::FloodSource source = test::MakeFloodSource();
  PacketList store;
  test::FloodCounts counts;
  const auto start = Clock::now();
  const int status = RunCycles("flood cycle", cycles, first_seed, [&](std::uint32_t seed) {
    return test::FloodCycle(store, source, seed, counts);
  });
  std::printf(
      "%llu flood cycles in %.1f s: %llu records stored, %llu hand-offs of which %llu covered a "
      "batch, %llu clears during a capture, %llu cycles that trimmed the store\n",
      static_cast<unsigned long long>(counts.cycles), SecondsSince(start),
      static_cast<unsigned long long>(counts.rows),
      static_cast<unsigned long long>(counts.hand_offs),
      static_cast<unsigned long long>(counts.batched),
      static_cast<unsigned long long>(counts.clears),
      static_cast<unsigned long long>(counts.trimmed));
  fixtures::RemoveTempFolder();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumacap;
  if (argc > 1 && std::string(argv[1]) == "--flood") {
    const long cycles = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 10000;
    if (cycles <= 0) {
      std::fprintf(stderr, "usage: capture_stress --flood [CYCLES [FIRST_SEED]]\n");
      return 2;
    }
    return RunFlood(cycles, argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 1);
  }
  const long cycles = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10000;
  const unsigned long first_seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  if (cycles <= 0) {
    std::fprintf(stderr, "usage: capture_stress [CYCLES [FIRST_SEED]]\n");
    return 2;
  }

  test::CycleSource source;
  source.file = fixtures::TempPath("numbered.pcap");
  source.datagrams = 1000;
  test::WriteNumberedCapture(source.file, source.datagrams);

  PacketList store;
  test::CycleCounts counts;
  const auto start = Clock::now();
  const int status = RunCycles("cycle", cycles, first_seed, [&](std::uint32_t seed) {
    return test::StartStopCycle(store, source, seed, counts);
  });
  std::printf(
      "%llu cycles in %.1f s: %llu records stored and handed off, %llu clears during a "
      "capture, %llu stops while a hand-off waited, %llu files read to their end\n",
      static_cast<unsigned long long>(counts.cycles), SecondsSince(start),
      static_cast<unsigned long long>(counts.rows), static_cast<unsigned long long>(counts.clears),
      static_cast<unsigned long long>(counts.stops_waiting),
      static_cast<unsigned long long>(counts.ran_to_end));
  fixtures::RemoveTempFolder();
  return status;
}
