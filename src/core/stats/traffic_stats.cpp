#include "core/stats/traffic_stats.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace lumacap {

namespace {

constexpr std::size_t kUdpHeader = 8;

bool IsLoopback(std::uint8_t version, const std::uint8_t* address) {
  if (version == 4) return address[0] == 127;
  static constexpr std::uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(address, kLoopback6, 16) == 0;
}

FlowView ViewOf(const TrafficStats::Noted& n) {
  FlowView flow;
  flow.version = n.version == 4 ? IpVersion::V4 : IpVersion::V6;
  flow.protocol = n.protocol;
  flow.source = n.source;
  flow.destination = n.destination;
  flow.has_ports = n.has_ports;
  flow.source_port = TrafficStats::WirePort(n.source_port);
  flow.destination_port = TrafficStats::WirePort(n.destination_port);
  flow.length = n.length;
  return flow;
}

}  // namespace

TrafficStats::TrafficStats(std::size_t conversation_limit) : conversations_(conversation_limit) {}

void TrafficStats::Notes::Allocate() { items_.reset(new Noted[kBatch]); }

TrafficStats::~TrafficStats() {
  {
    std::lock_guard lock(inbox_mutex_);
    stopping_ = true;
  }
  inbox_changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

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

void TrafficStats::BeginBatch() { batch_.generation = generation_.load(std::memory_order_acquire); }

void TrafficStats::NoteDnsAnswer(const std::uint8_t* udp, std::size_t captured) {
  if (udp == nullptr || captured <= kUdpHeader) return;
  const std::size_t size = std::min<std::size_t>(captured - kUdpHeader, 65535);
  if (batch_.dns.size() >= kDnsAnswerLimit || batch_.dns_bytes + size > kDnsBytesKept) {
    ++batch_.dns_dropped;
    return;
  }
  try {
    batch_.dns.emplace_back(reinterpret_cast<const char*>(udp + kUdpHeader), size);
    batch_.dns_bytes += size;
  } catch (...) {
    ++batch_.dns_dropped;
  }
}

void TrafficStats::HandOver(Handing handing) {
  if (batch_.noted.empty() && batch_.dns.empty() && batch_.dns_dropped == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (handing == Handing::IfDue && batch_.noted.size() < kBatch &&
      now - handed_over_at_ < kHandOverInterval) {
    return;
  }
  handed_over_at_ = now;
  Batch next;
  {
    std::unique_lock lock(inbox_mutex_);
    if (!thread_.joinable() && !stopping_) {
      try {
        thread_ = std::thread(&TrafficStats::Run, this);
      } catch (...) {
        // Without the thread nothing is added up: the batch is lost, and said.
      }
    }
    if (!thread_.joinable()) {
      lost_ += batch_.noted.size();
      batch_.noted.clear();
      batch_.dns.clear();
      batch_.dns_bytes = 0;
      return;
    }
#if defined(__SSE2__)
    // The notes were written past the caches: in memory before they are
    // handed over.
    _mm_sfence();
#endif
    // Far ahead of the counting (a file read from memory): wait for it
    // rather than hold more, or lose any.
    inbox_changed_.wait(
        lock, [this] { return stopping_ || waiting_ + batch_.noted.size() <= kMostWaiting; });
    waiting_ += batch_.noted.size();
    inbox_.push_back(std::move(batch_));
    if (!spare_.empty()) {
      next = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  inbox_changed_.notify_all();
  batch_ = std::move(next);
  batch_.noted.clear();
  batch_.dns.clear();
  batch_.dns_bytes = 0;
  batch_.dns_dropped = 0;
}

void TrafficStats::Run() {
  std::unique_lock lock(inbox_mutex_);
  for (;;) {
    inbox_changed_.wait(lock, [this] { return stopping_ || !inbox_.empty(); });
    if (inbox_.empty()) return;  // stopping, nothing left
    std::vector<Batch> taken;
    taken.swap(inbox_);
    adding_ = true;
    lock.unlock();
    for (const Batch& batch : taken) AddUp(batch);
    lock.lock();
    adding_ = false;
    for (Batch& batch : taken) {
      waiting_ -= batch.noted.size();
      if (spare_.size() < 4) spare_.push_back(std::move(batch));
    }
    inbox_changed_.notify_all();
  }
}

void TrafficStats::AddUp(const Batch& batch) {
  std::lock_guard lock(mutex_);
  // Noted before the last Clear(): gone with it.
  if (batch.generation != generation_.load(std::memory_order_acquire)) return;
  for (const Noted& n : batch.noted) {
    bool forward = true;
    const ConversationKey key = MakeConversationKey(ViewOf(n), forward);
    conversations_.Count(key, forward, n.length, n.when, n.program);
    rates_.Count(DirectionOf(n), ChartProtocolOf(n.protocol), n.length, n.when);
  }
  dns_dropped_ += batch.dns_dropped;
  for (const std::string& answer : batch.dns) {
    if (dns_answers_.size() >= kDnsAnswerLimit || dns_bytes_ + answer.size() > kDnsBytesKept) {
      ++dns_dropped_;
      continue;
    }
    dns_answers_.push_back(answer);
    dns_bytes_ += answer.size();
  }
}

bool TrafficStats::IsLocal(std::uint8_t version, const std::uint8_t* address) const {
  if (loopback_local_ && IsLoopback(version, address)) return true;
  const std::size_t size = version == 4 ? 4 : 16;
  for (const IpAddress& local : local_) {
    if (local.version == version && std::memcmp(local.bytes.data(), address, size) == 0) {
      return true;
    }
  }
  return false;
}

Direction TrafficStats::DirectionOf(const Noted& n) {
  if (first_source_local_ && local_.empty()) {
    local_.push_back(MakeIpAddress(n.version == 4 ? IpVersion::V4 : IpVersion::V6, n.source));
  }
  if (IsLocal(n.version, n.source)) return Direction::Out;
  if (IsLocal(n.version, n.destination)) return Direction::In;
  return Direction::Unknown;
}

void TrafficStats::Clear() {
  std::lock_guard lock(mutex_);
  generation_.fetch_add(1, std::memory_order_acq_rel);
  conversations_.Clear();
  rates_.Clear();
  if (first_source_local_) local_.clear();
  dns_answers_.clear();
  dns_bytes_ = 0;
  dns_dropped_ = 0;
}

std::uint64_t TrafficStats::WaitAddedUp() const {
  std::unique_lock lock(inbox_mutex_);
  // Without its thread (it could not start) nothing handed over is added up.
  if (!thread_.joinable()) return lost_;
  inbox_changed_.wait(lock, [this] { return (inbox_.empty() && !adding_) || stopping_; });
  return lost_;
}

std::vector<std::string> TrafficStats::TakeDnsAnswers() {
  WaitAddedUp();
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.swap(dns_answers_);
  dns_bytes_ = 0;
  return out;
}

TrafficSnapshot TrafficStats::Snapshot() const {
  TrafficSnapshot out;
  // Everything handed over so far is added up first.
  out.lost = WaitAddedUp();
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
