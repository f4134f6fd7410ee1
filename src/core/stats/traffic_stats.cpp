#include "core/stats/traffic_stats.h"

#include <algorithm>
#include <unordered_map>

namespace lumacap {

namespace {

constexpr std::uint8_t kUdp = 17;
constexpr std::uint16_t kDnsPort = 53;
constexpr std::uint16_t kMulticastDnsPort = 5353;
constexpr std::size_t kUdpHeader = 8;

bool IsLoopback(const IpAddress& address) {
  if (address.version == 4) return address.bytes[0] == 127;
  static constexpr std::array<std::uint8_t, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                           0, 0, 0, 0, 0, 0, 0, 1};
  return address.bytes == kLoopback6;
}

}  // namespace

TrafficStats::TrafficStats(std::size_t conversation_limit) : conversations_(conversation_limit) {}

void TrafficStats::SetLocalAddresses(std::vector<IpAddress> addresses) {
  std::lock_guard lock(mutex_);
  local_ = std::move(addresses);
  first_source_local_ = false;
  loopback_local_ = true;
}

void TrafficStats::SetFirstSourceLocal() {
  std::lock_guard lock(mutex_);
  local_.clear();
  first_source_local_ = true;
  loopback_local_ = false;
}

bool TrafficStats::IsLocal(const IpAddress& address) const {
  if (loopback_local_ && IsLoopback(address)) return true;
  return std::find(local_.begin(), local_.end(), address) != local_.end();
}

Direction TrafficStats::DirectionOf(const FlowView& flow) {
  const IpAddress source = MakeIpAddress(flow.version, flow.source);
  if (first_source_local_ && local_.empty()) local_.push_back(source);
  if (IsLocal(source)) return Direction::Out;
  if (IsLocal(MakeIpAddress(flow.version, flow.destination))) return Direction::In;
  return Direction::Unknown;
}

void TrafficStats::Count(const FlowView& flow, CaptureTime when, std::uint32_t program) {
  if (!held_) {
    mutex_.lock();
    held_ = true;
  }
  bool forward = true;
  const ConversationKey key = MakeConversationKey(flow, forward);
  conversations_.Count(key, forward, flow.length, when, program);
  rates_.Count(DirectionOf(flow), ChartProtocolOf(flow.protocol), flow.length, when);
  if (flow.protocol == kUdp && flow.has_ports &&
      (flow.source_port == kDnsPort || flow.source_port == kMulticastDnsPort)) {
    KeepDnsAnswer(flow);
  }
}

void TrafficStats::KeepDnsAnswer(const FlowView& flow) {
  if (flow.upper_captured <= kUdpHeader) return;
  const std::size_t size = std::min<std::size_t>(flow.upper_captured - kUdpHeader, 65535);
  if (dns_answers_.size() >= kDnsAnswerLimit || dns_bytes_ + size > kDnsBytesKept) {
    ++dns_dropped_;
    return;
  }
  try {
    dns_answers_.emplace_back(reinterpret_cast<const char*>(flow.upper + kUdpHeader), size);
    dns_bytes_ += size;
  } catch (...) {
    ++dns_dropped_;
  }
}

void TrafficStats::EndBatch() {
  if (!held_) return;
  held_ = false;
  mutex_.unlock();
}

void TrafficStats::Clear() {
  std::lock_guard lock(mutex_);
  conversations_.Clear();
  rates_.Clear();
  if (first_source_local_) local_.clear();
  dns_answers_.clear();
  dns_bytes_ = 0;
  dns_dropped_ = 0;
}

std::vector<std::string> TrafficStats::TakeDnsAnswers() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.swap(dns_answers_);
  dns_bytes_ = 0;
  return out;
}

TrafficSnapshot TrafficStats::Snapshot() const {
  TrafficSnapshot out;
  std::unordered_map<IpAddress, EndpointCount, IpAddressHash> ends;
  {
    std::lock_guard lock(mutex_);
    out.seconds = rates_.Seconds();
    out.totals = rates_.Totals();
    out.conversations = conversations_.Conversations();
    out.other = conversations_.Other();
    out.folded_conversations = conversations_.FoldedConversations();
    ends = conversations_.FoldedEndpoints();
    out.other_endpoints = conversations_.OtherEndpoints();
    out.dns_dropped = dns_dropped_;
  }
  // The endpoints follow from the conversations and what folded ones left.
  for (const Conversation& c : out.conversations) {
    EndpointCount& a = ends[c.key.A()];
    a.sent.Add(c.a_to_b);
    a.received.Add(c.b_to_a);
    EndpointCount& b = ends[c.key.B()];
    b.sent.Add(c.b_to_a);
    b.received.Add(c.a_to_b);
  }
  out.endpoints.assign(ends.begin(), ends.end());
  return out;
}

}  // namespace lumacap
