#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/stats/conversation_table.h"

namespace lumacap {

// Which way a datagram went, as this host sees it.
enum class Direction : std::uint8_t { In, Out, Unknown };  // Unknown: "both ways"
inline constexpr int kDirections = 3;

// The protocols the chart stacks.
enum class ChartProtocol : std::uint8_t { Tcp, Udp, Icmp, Other };
inline constexpr int kChartProtocols = 4;

ChartProtocol ChartProtocolOf(std::uint8_t protocol);

// One second of traffic: datagrams and bytes per direction and protocol.
struct TrafficSecond {
  std::int64_t second = 0;  // seconds since the epoch
  std::array<std::array<TrafficCount, kChartProtocols>, kDirections> counts{};

  TrafficCount Total() const;
};

// The traffic of the last kSeconds seconds of capture time (counted from the
// latest datagram's), one entry a second, and the totals of the whole
// capture. A datagram older than the window counts in the totals only. Not
// thread-safe.
class TrafficRates {
 public:
  static constexpr int kSeconds = 300;

  void Count(Direction direction, ChartProtocol protocol, std::uint32_t length, CaptureTime when);
  void Clear();

  // The window's seconds, oldest first; seconds without traffic included,
  // none before the first datagram's.
  std::vector<TrafficSecond> Seconds() const;
  const TrafficSecond& Totals() const { return totals_; }

 private:
  std::array<TrafficSecond, kSeconds> ring_{};
  bool started_ = false;
  std::int64_t first_ = 0;   // the first datagram's second
  std::int64_t latest_ = 0;  // the latest second in the ring
  TrafficSecond totals_;
  // The latest second's slot: most datagrams land there.
  TrafficSecond* latest_slot_ = nullptr;
};

}  // namespace lumacap
