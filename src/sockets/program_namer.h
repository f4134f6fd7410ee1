#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/packet_pipeline.h"
#include "core/program_table.h"
#include "sockets/flow_key.h"

namespace lumacap::sockets {

// Names the program that sent or received each stored datagram of a live
// capture. Probe() is the pipeline's probe on the capture thread: a look-up
// in this capture's table of flows, nothing more. A flow not seen before
// gets a new ProgramTable entry at once, and a thread of our own asks the
// kernel and /proc about it, in batches, and fills the entry in: the rows of
// a short-lived exchange are named while its sockets still exist.
//
// Whose row it is: the sender's when the source address is this host's,
// else the receiver's; datagrams of other hosts name nobody. An answer is
// used for kRecheck, and only while the flow keeps talking: its next
// datagram after kRecheck, or after a silence of kQuiet, is looked up again
// (a port reused by another program gets the new owner; one whose socket
// has gone keeps the last), and a TCP SYN always starts a new look-up.
class ProgramNamer {
 public:
  // A flow's answer is asked for again after this long.
  static constexpr std::chrono::milliseconds kRecheck{250};
  // A flow silent this long may have changed hands: a port is given to
  // another socket only after its last one closed, which takes a pause in
  // its traffic. Shorter than kRecheck, so a program that takes over a
  // port just freed is named from its first datagram on.
  static constexpr std::chrono::milliseconds kQuiet{100};
  // New flows waiting for the look-up thread; beyond these a new flow's rows
  // name nobody (a flood of new flows costs bounded memory and CPU).
  static constexpr std::size_t kMaxWaiting = 8192;
  // Flows the capture thread remembers; beyond these it starts afresh.
  static constexpr std::size_t kMaxFlows = 65536;

  // `proc_root` stands in for /proc (tests).
  explicit ProgramNamer(ProgramTable& table, std::string proc_root = "/proc");
  ~ProgramNamer();
  ProgramNamer(const ProgramNamer&) = delete;
  ProgramNamer& operator=(const ProgramNamer&) = delete;

  // Capture thread: the number of the flow's entry (0: nobody's).
  std::uint32_t Probe(const FlowView& flow);
  // Capture thread, once a batch and before it waits: hands the new flows
  // to the look-up thread.
  void Flush();

  // Look-ups done and flows dropped for want of room, for benchmarks.
  std::uint64_t LookedUp() const;
  std::uint64_t Dropped() const;

 private:
  // One end of a datagram, directional: source first.
  struct Key {
    FlowKey flow;  // local = source, remote = destination, as the datagram has them
    std::int16_t icmp_type = -1;
    bool rst = false;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept {
      return FlowKeyHash{}(key.flow) ^ static_cast<std::size_t>(key.icmp_type + 1) * 31u ^
             static_cast<std::size_t>(key.rst);
    }
  };
  struct Flow {
    std::uint32_t number = ProgramTable::kNone;
    std::chrono::steady_clock::time_point since;  // of the look-up
    std::chrono::steady_clock::time_point last;   // of the latest datagram
  };
  struct Request {
    std::uint32_t number;
    Key key;
    bool again = false;       // asked once more for its process
    std::uint64_t inode = 0;  // then: the socket found the first time
  };

  void Run();

  ProgramTable& table_;
  const std::string proc_root_;

  // Capture thread only.
  std::unordered_map<Key, Flow, KeyHash> flows_;
  std::vector<Request> batch_;
  std::uint32_t newest_ = ProgramTable::kNone;
  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();

  // Shared with the look-up thread.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Request> waiting_;
  bool stopping_ = false;
  std::uint64_t looked_up_ = 0;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

}  // namespace lumacap::sockets
