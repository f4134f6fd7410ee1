#pragma once
// Start/Stop cycles of a capture that has fallen behind its source: a capture
// file of numbered datagrams poured into a FIFO as fast as the pipe takes it,
// read with the desktop program's synchronous hand-off while the main loop
// serves it slowly, so that the capture switches to one hand-off a batch.
// Shared by the capture tests and the stress program.
#include <cstdint>
#include <string>

#include "core/packet_list.h"

namespace lumacap::test {

struct FloodSource {
  std::string file;  // written by WriteNumberedCapture
  int datagrams = 0;
  std::string fifo;  // made anew each cycle
};

// The flood's capture file, written into the test's temporary folder: large
// datagrams, so that a read's worth is soon behind.
FloodSource MakeFloodSource();

struct FloodCounts {
  std::uint64_t cycles = 0;
  std::uint64_t rows = 0;       // records stored
  std::uint64_t hand_offs = 0;  // hand-offs run
  std::uint64_t batched = 0;    // of them, ones that covered a batch
  std::uint64_t clears = 0;     // Clear pressed during a capture
  std::uint64_t trimmed = 0;    // cycles in which the store trimmed
};

// One capture from Start to Stop into `store` (which keeps its rows from
// cycle to cycle, so that it reaches its bound and trims), Clear pressed now
// and then, Stop at a point the seed picks. Returns an empty string when
// every check held, else what went wrong: a record lost or stored twice, a
// count other than storing them one by one gives, a hand-off off the main
// thread or with a count other than the store's, rows the window was never
// told of, or a capture that would not stop.
std::string FloodCycle(PacketList& store, const FloodSource& source, std::uint32_t seed,
                       FloodCounts& counts);

}  // namespace lumacap::test
