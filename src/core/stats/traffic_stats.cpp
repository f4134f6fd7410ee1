/*
 * Adds up traffic statistics on a counting thread of their own, fed in two ways: batches of notes
 * that the capture thread hands over through inbox_, and records that the thread itself reads from
 * a followed PacketList up to follow_target_. Run takes the whole inbox and adds it up with the
 * inbox lock let go, then reads any due records in slices, counting each one into the conversation
 * table and the rates under mutex_. follow_cursor_ tells KeepFrom, Unfollow and WaitAddedUp how
 * far reading has got, and every party waits on the one condition variable inbox_changed_. Clear()
 * bumps generation_ so that batches noted before it are dropped.
 */
#include "core/stats/traffic_stats.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "core/packet_pipeline.h"

namespace lumacap {

namespace {

// Size of the UDP header; a DNS answer is kept from the byte after it.
constexpr std::size_t kUdpHeader = 8;
// Records of a followed store read and added up under one hold of the
// tables' lock.
constexpr std::uint64_t kSlice = 128;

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
  // WirePort swaps the two bytes, so applied to a port in wire order it gives back the number:
  // 0x3500 becomes 0x0035, which is 53.
  flow.source_port = TrafficStats::WirePort(n.source_port);
  flow.destination_port = TrafficStats::WirePort(n.destination_port);
  flow.length = n.length;
  return flow;
}

}  // namespace

TrafficStats::TrafficStats(std::size_t conversation_limit) : conversations_(conversation_limit) {}

// Room for kBatch notes (4096 × 64 bytes, 256 KiB), allocated once; clear() only resets the size,
// so the room is reused.
void TrafficStats::Notes::Allocate() { items_.reset(new Noted[kBatch]); }

// stopping_ is set under inbox_mutex_ so that every waiting predicate sees it. Run still adds up
// the batches in the inbox before it returns, but RecordsDue turns false, so no further records
// are read.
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
  // For a live capture, loopback counts as local and the first-source mode is off.
  loopback_local_ = true;
}

void TrafficStats::SetFirstSourceLocal() {
  std::lock_guard lock(mutex_);
  // Emptied so that DirectionOf adopts the source of the next datagram counted.
  local_.clear();
  first_source_local_ = true;
  loopback_local_ = false;
}

// Stamps the batch with the current generation, so AddUp drops it if a Clear() comes first.
void TrafficStats::BeginBatch() { batch_.generation = generation_.load(std::memory_order_acquire); }

void TrafficStats::NoteDnsAnswer(const std::uint8_t* udp, std::size_t captured) {
  KeepDnsAnswer(batch_, udp, captured);
}

void TrafficStats::KeepDnsAnswer(Batch& batch, const std::uint8_t* udp, std::size_t captured) {
  // Eight bytes or fewer captured means there is no payload to keep.
  if (udp == nullptr || captured <= kUdpHeader) return;
  // Example: captured 100 keeps 92 bytes; the size is capped at 65535.
  const std::size_t size = std::min<std::size_t>(captured - kUdpHeader, 65535);
  if (batch.dns.size() >= kDnsAnswerLimit || batch.dns_bytes + size > kDnsBytesKept) {
    ++batch.dns_dropped;
    return;
  }
  try {
    batch.dns.emplace_back(reinterpret_cast<const char*>(udp + kUdpHeader), size);
    batch.dns_bytes += size;
  } catch (...) {
    ++batch.dns_dropped;
  }
}

bool TrafficStats::StartThread() {
  // The thread is started lazily, and never again once stopping_ is set; a thread that already
  // runs makes this return true.
  if (!thread_.joinable() && !stopping_) {
    try {
      thread_ = std::thread(&TrafficStats::Run, this);
    } catch (...) {
      // Without the thread nothing is added up: what is handed over is lost,
      // and said.
    }
  }
  return thread_.joinable();
}

// Example: cursor 100, end 150 adds 50 to lost_. The cursor then moves to 150, so anyone waiting
// for it is released.
void TrafficStats::LoseUnread(std::uint64_t end) {
  const std::uint64_t cursor = follow_cursor_.load(std::memory_order_relaxed);
  if (end <= cursor) return;
  lost_ += end - cursor;
  follow_cursor_.store(end, std::memory_order_release);
}

void TrafficStats::AskToRead(std::uint64_t end) {
  if (follow_cursor_.load(std::memory_order_relaxed) >= end) return;
  if (!StartThread()) {
    LoseUnread(end);
    return;
  }
  // Uses max, so the target is only ever raised.
  follow_target_ = std::max(follow_target_, end);
  inbox_changed_.notify_all();
}

std::uint64_t TrafficStats::Follow(PacketList& list) {
  {
    std::unique_lock lock(inbox_mutex_);
    // The thread never reads two stores, nor one from two places: what an
    // earlier one published is read first.
    inbox_changed_.wait(lock, [this] { return !reading_ && !RecordsDue(); });
    followed_ = &list;
    follow_target_ = list.PublishedEnd();
    // Cursor and target both start at the published end, so records published before Follow are
    // not counted here.
    follow_cursor_.store(follow_target_, std::memory_order_release);
  }
  // following_, handed_end_ and follow_token_ belong to the writer, so no lock is needed.
  if (following_ != nullptr && following_ != &list) following_->SetTrimGuard(nullptr);
  following_ = &list;
  handed_end_ = list.PublishedEnd();
  list.SetTrimGuard(this);
  // The token changes with each Follow, so an Unfollow carrying an older token does nothing.
  return ++follow_token_;
}

void TrafficStats::Unfollow(std::uint64_t token) {
  if (following_ == nullptr || token != follow_token_) return;
  // The trim guard goes first, and the thread then reads up to the published end. followed_ is
  // cleared only after reading has stopped, so the thread never holds a store that is gone.
  following_->SetTrimGuard(nullptr);
  const std::uint64_t end = following_->PublishedEnd();
  {
    std::unique_lock lock(inbox_mutex_);
    AskToRead(end);
    inbox_changed_.wait(lock, [this, end] {
      return stopping_ || (follow_cursor_.load(std::memory_order_relaxed) >= end && !reading_);
    });
    followed_ = nullptr;
  }
  following_ = nullptr;
  handed_end_ = 0;
}

void TrafficStats::KeepFrom(std::uint64_t serial) noexcept {
  // Quick look without the lock; the acquire load pairs with the thread's release store.
  if (follow_cursor_.load(std::memory_order_acquire) >= serial) return;
  std::unique_lock lock(inbox_mutex_);
  AskToRead(serial);
  inbox_changed_.wait(lock, [this, serial] {
    // Also returns on stopping_, in which case the records may be left unread.
    return stopping_ || follow_cursor_.load(std::memory_order_relaxed) >= serial;
  });
}

void TrafficStats::HandOver(Handing handing) {
  const std::uint64_t published = following_ != nullptr ? following_->PublishedEnd() : 0;
  // Records published to the followed store since the last hand-over.
  const std::uint64_t unhanded = published > handed_end_ ? published - handed_end_ : 0;
  const bool noted = !batch_.noted.empty() || !batch_.dns.empty() || batch_.dns_dropped != 0;
  if (!noted && unhanded == 0) return;
  const auto now = std::chrono::steady_clock::now();
  // Example: 100 notes, 10 ms after the last hand-over returns here; the same at 20 ms, or at 4096
  // notes, hands over.
  if (handing == Handing::IfDue && batch_.noted.size() < kBatch && unhanded < kBatch &&
      now - handed_over_at_ < kHandOverInterval) {
    return;
  }
  handed_over_at_ = now;
  Batch next;
  {
    std::unique_lock lock(inbox_mutex_);
    if (!StartThread()) {
      // Without the thread, the notes and the unread records count as lost and are thrown away.
      lost_ += batch_.noted.size();
      if (unhanded != 0) LoseUnread(published);
      handed_end_ = published;
      batch_.noted.clear();
      batch_.dns.clear();
      batch_.dns_bytes = 0;
      return;
    }
    if (unhanded != 0) {
      follow_target_ = std::max(follow_target_, published);
      handed_end_ = published;
    }
    if (noted) {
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
      // A reused spare keeps its allocated notes. Without one, `next` allocates again at its first
      // Write.
      if (!spare_.empty()) {
        next = std::move(spare_.back());
        spare_.pop_back();
      }
    }
  }
  inbox_changed_.notify_all();
  // When only records were handed over, batch_ stays the writer's as it is.
  if (!noted) return;
  // The spare's old contents are cleared. Its generation is set by BeginBatch at the next Commit.
  batch_ = std::move(next);
  batch_.noted.clear();
  batch_.dns.clear();
  batch_.dns_bytes = 0;
  batch_.dns_dropped = 0;
}

void TrafficStats::Run() {
  std::unique_lock lock(inbox_mutex_);
  for (;;) {
    // Sleeps until there is a batch to add up, records to read, or a stop.
    inbox_changed_.wait(lock, [this] { return stopping_ || !inbox_.empty() || RecordsDue(); });
    // Woken with nothing to do means stopping_ was set.
    if (inbox_.empty() && !RecordsDue()) return;  // stopping, nothing left
    std::vector<Batch> taken;
    taken.swap(inbox_);
    // Tells WaitAddedUp that an empty inbox does not yet mean all is added up.
    adding_ = true;
    lock.unlock();
    for (const Batch& batch : taken) AddUp(batch);
    lock.lock();
    adding_ = false;
    for (Batch& batch : taken) {
      // waiting_ drops only after the adding, so the writer's limit covers batches in progress.
      waiting_ -= batch.noted.size();
      // At most four emptied batches are kept for reuse; the rest are freed.
      if (spare_.size() < 4) spare_.push_back(std::move(batch));
    }
    if (RecordsDue()) {
      reading_ = true;
      ReadFollowed(*followed_, lock);
      reading_ = false;
    }
    inbox_changed_.notify_all();
  }
}

bool TrafficStats::RecordsDue() const {
  // Records are read until the stop; the store may be gone after it.
  return !stopping_ && followed_ != nullptr &&
         follow_cursor_.load(std::memory_order_relaxed) < follow_target_;
}

// The target is read afresh each round, so a target the writer raises during a slice is taken up
// at the next one.
void TrafficStats::ReadFollowed(const PacketList& list, std::unique_lock<std::mutex>& lock) {
  std::uint64_t cursor = follow_cursor_.load(std::memory_order_relaxed);
  while (!stopping_ && cursor < follow_target_) {
    const std::uint64_t target = follow_target_;
    // The inbox lock is let go during the slice, so the writer can hand over meanwhile.
    lock.unlock();
    cursor = ReadSlice(list, cursor, target);
    lock.lock();
    follow_cursor_.store(cursor, std::memory_order_release);
    // A trim or an Unfollow may wait for this.
    inbox_changed_.notify_all();
  }
}

std::uint64_t TrafficStats::ReadSlice(const PacketList& list, std::uint64_t cursor,
                                      std::uint64_t target) {
  slice_.dns.clear();
  slice_.dns_bytes = 0;
  slice_.dns_dropped = 0;
  // Without the store's lock: its trims and clears wait for this reading
  // (KeepFrom), and nothing is published beyond the target.
  const std::size_t count = static_cast<std::size_t>(std::min(target - cursor, kSlice));
  // The records were written by the capture thread's core a while ago:
  // their memory is asked for well ahead of reading it, the record's own
  // part first, then what it points to.
  const listview_data* records[kSlice];
  for (std::size_t i = 0; i < count; ++i) {
    records[i] = list.Following(cursor + i);
    __builtin_prefetch(records[i]);
  }
  constexpr std::size_t kAhead = 4;
  // Prefetches what the first four records point to. The loop below keeps fetching four ahead.
  for (std::size_t i = 0; i < std::min(kAhead, count); ++i) records[i]->Prefetch();
  // mutex_ is held for the whole slice, so a Snapshot sees a slice's counts all or none.
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) records[i + kAhead]->Prefetch();
    const listview_data* record = records[i];
    const TZQPacketData bytes = record->Captured();
    // A stored record decodes as it did when it was stored.
    const std::optional<FlowView> flow = FlowOfDatagram(
        bytes.GetData(), static_cast<std::size_t>(std::max(bytes.GetDataLength(), 0)));
    // A record that does not decode is skipped, but the cursor still moves past it.
    if (!flow) continue;
    CountFlow(*flow, record->Time(), record->Program());
    if (IsDnsAnswer(flow->protocol, flow->has_ports, WirePort(flow->source_port))) {
      KeepDnsAnswer(slice_, flow->upper, flow->upper_captured);
    }
  }
  // slice_ was cleared at the start, so only this slice's answers are added; AddDnsAnswers
  // enforces the limits again.
  AddDnsAnswers(slice_);
  return cursor + count;
}

void TrafficStats::AddUp(const Batch& batch) {
  std::lock_guard lock(mutex_);
  // Noted before the last Clear(): gone with it.
  if (batch.generation != generation_.load(std::memory_order_acquire)) return;
  // Each note is turned back into a FlowView and counted like a read record.
  for (const Noted& n : batch.noted) CountFlow(ViewOf(n), n.when, n.program);
  AddDnsAnswers(batch);
}

void TrafficStats::AddDnsAnswers(const Batch& batch) {
  dns_dropped_ += batch.dns_dropped;
  for (const std::string& answer : batch.dns) {
    // The limits apply again here: batches that are each within them can together exceed them.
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
  // Compares 4 bytes for version 4, 16 otherwise.
  const std::size_t size = version == 4 ? 4 : 16;
  for (const IpAddress& local : local_) {
    if (local.version == version && std::memcmp(local.bytes.data(), address, size) == 0) {
      return true;
    }
  }
  return false;
}

void TrafficStats::CountFlow(const FlowView& flow, CaptureTime when, std::uint32_t program) {
  bool forward = true;
  const ConversationKey key = MakeConversationKey(flow, forward);
  conversations_.Count(key, forward, flow.length, when, program);
  // Each datagram counts both in its conversation and in the per-second rates; mutex_ is held by
  // the caller.
  rates_.Count(DirectionOf(flow), ChartProtocolOf(flow.protocol), flow.length, when);
}

Direction TrafficStats::DirectionOf(const FlowView& flow) {
  // In first-source mode, the first datagram after Clear() makes its source this host's.
  if (first_source_local_ && local_.empty())
    local_.push_back(MakeIpAddress(flow.version, flow.source));
  const std::uint8_t version = flow.version == IpVersion::V4 ? 4 : 6;
  // A local source wins, so traffic between two local addresses counts as Out; neither local gives
  // Unknown.
  if (IsLocal(version, flow.source)) return Direction::Out;
  if (IsLocal(version, flow.destination)) return Direction::In;
  return Direction::Unknown;
}

void TrafficStats::Clear() {
  std::lock_guard lock(mutex_);
  // Bumped first, so batches noted before this are dropped by AddUp.
  generation_.fetch_add(1, std::memory_order_acq_rel);
  conversations_.Clear();
  rates_.Clear();
  // Only in first-source mode, so that the next datagram picks the address again.
  if (first_source_local_) local_.clear();
  dns_answers_.clear();
  dns_bytes_ = 0;
  dns_dropped_ = 0;
}

std::uint64_t TrafficStats::WaitAddedUp() const {
  std::unique_lock lock(inbox_mutex_);
  // Without its thread (it could not start) nothing handed over is added up.
  if (!thread_.joinable()) return lost_;
  // Records published later may be read meanwhile; a flood that keeps the
  // thread reading does not keep this waiting.
  const std::uint64_t target = follow_target_;
  inbox_changed_.wait(lock, [this, target] {
    return stopping_ ||
           (inbox_.empty() && !adding_ &&
            (followed_ == nullptr || follow_cursor_.load(std::memory_order_relaxed) >= target));
  });
  return lost_;
}

std::vector<std::string> TrafficStats::TakeDnsAnswers() {
  WaitAddedUp();
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.swap(dns_answers_);
  // Only the answers and their bytes are reset; dns_dropped_ keeps counting until Clear().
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
