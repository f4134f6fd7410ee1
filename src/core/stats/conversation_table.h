#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/capture_time.h"
#include "core/stats/traffic_key.h"

namespace lumacap {

// What went one way between two ends.
struct TrafficCount {
  std::uint64_t datagrams = 0;
  std::uint64_t bytes = 0;

  void Add(const TrafficCount& other) {
    datagrams += other.datagrams;
    bytes += other.bytes;
  }
};

struct Conversation {
  ConversationKey key;
  TrafficCount a_to_b;
  TrafficCount b_to_a;
  CaptureTime first;
  CaptureTime last;
  std::uint32_t program = 0;    // the ProgramTable number of its last datagram
  std::uint64_t last_seen = 0;  // order of the last datagram, for folding
};

// What an end sent and received.
struct EndpointCount {
  TrafficCount sent;
  TrafficCount received;

  void Add(const EndpointCount& other) {
    sent.Add(other.sent);
    received.Add(other.received);
  }
};

// The conversations of a capture, at most kLimit of them: once full, the
// tenth of them seen least recently is folded into one "other" line, and
// what their ends sent and received is kept per address (itself bounded the
// same way), so that the endpoints still count every datagram. Not
// thread-safe.
class ConversationTable {
 public:
  static constexpr std::size_t kLimit = 100000;

  explicit ConversationTable(std::size_t limit = kLimit);

  void Count(const ConversationKey& key, bool forward, std::uint32_t length, CaptureTime when,
             std::uint32_t program);
  void Clear();

  const std::vector<Conversation>& Conversations() const { return entries_; }
  // Every folded conversation's datagrams and bytes, A to B and B to A as
  // they were, in one line.
  const Conversation& Other() const { return other_; }
  std::uint64_t FoldedConversations() const { return folded_conversations_; }
  // What the ends of folded conversations sent and received.
  const std::unordered_map<IpAddress, EndpointCount, IpAddressHash>& FoldedEndpoints() const {
    return folded_endpoints_;
  }
  const EndpointCount& OtherEndpoints() const { return other_endpoints_; }

 private:
  void Fold();
  void Rebuild();
  std::uint32_t Find(const ConversationKey& key, std::uint64_t hash) const;

  std::size_t limit_;
  std::vector<Conversation> entries_;
  // Open addressing: entry index + 1, 0 for an empty slot.
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
  std::uint32_t last_ = 0;  // entry index + 1 of the last datagram's conversation
  std::uint64_t order_ = 0;
  Conversation other_;
  std::uint64_t folded_conversations_ = 0;
  std::unordered_map<IpAddress, EndpointCount, IpAddressHash> folded_endpoints_;
  EndpointCount other_endpoints_;
};

}  // namespace lumacap
