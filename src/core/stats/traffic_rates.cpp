/*
 * Counts traffic per direction and chart protocol in running totals and in a ring of kSeconds
 * per-second slots, indexed by the second modulo kSeconds. Count moves the window forward as later
 * seconds arrive and empties the slots it passes. Seconds reads the window back in order and fills
 * gaps with empty seconds.
 */
#include "core/stats/traffic_rates.h"

#include <algorithm>

namespace lumacap {

// 6 is TCP and 17 is UDP. ICMP (1) and ICMPv6 (58) share one line.
ChartProtocol ChartProtocolOf(std::uint8_t protocol) {
  switch (protocol) {
    case 6:
      return ChartProtocol::Tcp;
    case 17:
      return ChartProtocol::Udp;
    case 1:
    case 58:
      return ChartProtocol::Icmp;
    default:
      return ChartProtocol::Other;
  }
}

TrafficCount TrafficSecond::Total() const {
  TrafficCount total;
  for (const auto& direction : counts) {
    for (const TrafficCount& count : direction) total.Add(count);
  }
  return total;
}

void TrafficRates::Count(Direction direction, ChartProtocol protocol, std::uint32_t length,
                         CaptureTime when) {
  const auto d = static_cast<std::size_t>(direction);
  const auto p = static_cast<std::size_t>(protocol);
  // The totals take every datagram, even one too old for the window.
  TrafficCount& total = totals_.counts[d][p];
  ++total.datagrams;
  total.bytes += length;

  const std::int64_t second = when.sec;
  if (latest_slot_ != nullptr && second == latest_) {
    TrafficCount& count = latest_slot_->counts[d][p];
    ++count.datagrams;
    count.bytes += length;
    return;
  }
  if (!started_) {
    started_ = true;
    first_ = second;
    latest_ = second;
    // Adding kSeconds before the second % keeps the index in range for negative seconds. For
    // example, second -1 maps to kSeconds - 1.
    ring_[static_cast<std::size_t>(((second % kSeconds) + kSeconds) % kSeconds)] = {second, {}};
  } else if (second > latest_) {
    // The seconds between stay empty; a jump past the whole window empties
    // all of it.
    const std::int64_t from = std::max(latest_ + 1, second - kSeconds + 1);
    // Going from latest_ 100 to second 103 resets the slots of 101, 102 and 103.
    for (std::int64_t s = from; s <= second; ++s) {
      ring_[static_cast<std::size_t>(((s % kSeconds) + kSeconds) % kSeconds)] = {s, {}};
    }
    latest_ = second;
  } else if (second <= latest_ - kSeconds) {
    // A second older than the window counts only in the totals.
    return;
  }
  first_ = std::min(first_, second);
  TrafficSecond& slot =
      ring_[static_cast<std::size_t>(((second % kSeconds) + kSeconds) % kSeconds)];
  // A slot of this second's place that holds no second of the window.
  if (slot.second != second) slot = {second, {}};
  TrafficCount& count = slot.counts[d][p];
  ++count.datagrams;
  count.bytes += length;
  // Only the latest second's slot is cached. An older second arriving late leaves the cache as it
  // is.
  if (second == latest_) latest_slot_ = &slot;
}

std::vector<TrafficSecond> TrafficRates::Seconds() const {
  std::vector<TrafficSecond> out;
  if (!started_) return out;
  // Starts at the first second seen, or at the oldest second the ring still covers.
  const std::int64_t from = std::max(first_, latest_ - kSeconds + 1);
  out.reserve(static_cast<std::size_t>(latest_ - from + 1));
  for (std::int64_t s = from; s <= latest_; ++s) {
    const TrafficSecond& slot =
        ring_[static_cast<std::size_t>(((s % kSeconds) + kSeconds) % kSeconds)];
    out.push_back(slot.second == s ? slot : TrafficSecond{s, {}});
  }
  return out;
}

void TrafficRates::Clear() {
  ring_ = {};
  started_ = false;
  first_ = latest_ = 0;
  totals_ = TrafficSecond{};
  // latest_ is now 0, so without this a datagram of second 0 would take the fast path into a stale
  // slot.
  latest_slot_ = nullptr;
}

}  // namespace lumacap
