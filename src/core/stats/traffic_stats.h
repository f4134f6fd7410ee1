#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/capture_time.h"
#include "core/flow_view.h"
#include "core/stats/conversation_table.h"
#include "core/stats/traffic_rates.h"

namespace lumacap {

// A copy of the statistics at one moment.
struct TrafficSnapshot {
  std::vector<TrafficSecond> seconds;  // the chart's window, oldest first
  TrafficSecond totals;                // the whole capture
  std::vector<Conversation> conversations;
  Conversation other;  // the folded conversations, as one line
  std::uint64_t folded_conversations = 0;
  std::vector<std::pair<IpAddress, EndpointCount>> endpoints;
  EndpointCount other_endpoints;  // ends of folded conversations beyond the bound
  std::uint64_t dns_dropped = 0;  // DNS answers not kept for the names

  std::uint64_t Datagrams() const { return totals.Total().datagrams; }
};

// What every datagram that passed the filters since Start or Open adds up
// to: a chart's seconds, the conversations and the endpoints, kept beside
// the store so that they outlive its trim. One writer, the capture thread,
// and any number of readers on other threads.
//
// The writer takes the lock at a batch's first datagram and keeps it until
// EndBatch(), which it calls before any hand-off or wait; a reader waits for
// at most one batch.
class TrafficStats {
 public:
  explicit TrafficStats(std::size_t conversation_limit = ConversationTable::kLimit);
  TrafficStats(const TrafficStats&) = delete;
  TrafficStats& operator=(const TrafficStats&) = delete;

  // Which addresses are this host's, for the directions: these (live), or,
  // for a file, the source of the first datagram counted after Clear().
  // Loopback addresses always count as this host's for a live capture.
  void SetLocalAddresses(std::vector<IpAddress> addresses);
  void SetFirstSourceLocal();

  // The writer: one stored datagram, with its row's program number.
  void Count(const FlowView& flow, CaptureTime when, std::uint32_t program);
  void EndBatch();

  // Any thread.
  void Clear();
  TrafficSnapshot Snapshot() const;
  // The DNS answers captured since the last call (their UDP payloads), for
  // the host names: taken off the capture thread by whoever reads them.
  std::vector<std::string> TakeDnsAnswers();

  // DNS answers kept for the names until taken; more are dropped.
  static constexpr std::size_t kDnsBytesKept = 1 << 20;
  static constexpr std::size_t kDnsAnswerLimit = 4096;

 private:
  Direction DirectionOf(const FlowView& flow);
  bool IsLocal(const IpAddress& address) const;
  void KeepDnsAnswer(const FlowView& flow);

  mutable std::mutex mutex_;
  bool held_ = false;  // the writer holds mutex_ (the writer's own flag)
  ConversationTable conversations_;
  TrafficRates rates_;
  std::vector<IpAddress> local_;
  bool first_source_local_ = false;
  bool loopback_local_ = false;
  std::vector<std::string> dns_answers_;
  std::size_t dns_bytes_ = 0;
  std::uint64_t dns_dropped_ = 0;
};

}  // namespace lumacap
