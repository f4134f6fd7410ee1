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

int RunFlood(long cycles, unsigned long first_seed) {
  using namespace lumacap;
  test::FloodSource source;
  source.file = fixtures::TempPath("flood.pcap");
  source.fifo = fixtures::TempPath("flood.fifo");
  // Large datagrams, so that a read's worth is soon behind.
  source.datagrams = 5000;
  test::WriteNumberedCapture(source.file, source.datagrams, 1000);
  PacketList store;
  test::FloodCounts counts;
  test::Watchdog watchdog;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (long i = 0; i < cycles; ++i) {
    const auto seed = static_cast<std::uint32_t>(first_seed + static_cast<unsigned long>(i));
    watchdog.Arm(std::chrono::seconds(60),
                 "flood cycle " + std::to_string(i) + ", seed " + std::to_string(seed));
    const std::string fault = test::FloodCycle(store, source, seed, counts);
    watchdog.Disarm();
    if (!fault.empty()) {
      std::fprintf(stderr, "flood cycle %ld, seed %u: %s\n", i, seed, fault.c_str());
      status = 1;
      break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%llu flood cycles in %.1f s: %llu records stored, %llu hand-offs of which %llu covered a "
      "batch, %llu clears during a capture, %llu cycles that trimmed the store\n",
      static_cast<unsigned long long>(counts.cycles), seconds,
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
  test::Watchdog watchdog;
  const auto start = std::chrono::steady_clock::now();
  int status = 0;
  for (long i = 0; i < cycles; ++i) {
    const auto seed = static_cast<std::uint32_t>(first_seed + static_cast<unsigned long>(i));
    watchdog.Arm(std::chrono::seconds(60),
                 "cycle " + std::to_string(i) + ", seed " + std::to_string(seed));
    const std::string fault = test::StartStopCycle(store, source, seed, counts);
    watchdog.Disarm();
    if (!fault.empty()) {
      std::fprintf(stderr, "cycle %ld, seed %u: %s\n", i, seed, fault.c_str());
      status = 1;
      break;
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "%llu cycles in %.1f s: %llu records stored and handed off, %llu clears during a "
      "capture, %llu stops while a hand-off waited, %llu files read to their end\n",
      static_cast<unsigned long long>(counts.cycles), seconds,
      static_cast<unsigned long long>(counts.rows), static_cast<unsigned long long>(counts.clears),
      static_cast<unsigned long long>(counts.stops_waiting),
      static_cast<unsigned long long>(counts.ran_to_end));
  fixtures::RemoveTempFolder();
  return status;
}
