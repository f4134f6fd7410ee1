/*
 * Counts datagrams per conversation in a vector of entries, found through an open-addressing table
 * of slots that each hold an entry's index plus one. Count tries the last conversation first, then
 * Find. A new key may first make Fold move the least recently seen tenth into one "other" line and
 * per-address end counts, and may double the slots. Fold and growth both end in Rebuild, which
 * places every entry again and forgets last_.
 */
#include "core/stats/conversation_table.h"

#include <algorithm>

namespace lumacap {

namespace {

bool Earlier(CaptureTime x, CaptureTime y) {
  return x.sec < y.sec || (x.sec == y.sec && x.usec < y.usec);
}

void AddTo(EndpointCount& end, const TrafficCount& sent, const TrafficCount& received) {
  end.sent.Add(sent);
  end.received.Add(received);
}

}  // namespace

namespace {

// The fewest slots the table starts with; it doubles them as it fills, so
// that a capture of a few conversations keeps its index in the caches.
constexpr std::size_t kFirstSlots = 1024;

}  // namespace

// A limit below 10 is raised to 10. The slot count stays a power of two, so hash & mask_ always
// picks a valid slot.
ConversationTable::ConversationTable(std::size_t limit) : limit_(std::max<std::size_t>(limit, 10)) {
  slots_.assign(kFirstSlots, 0);
  mask_ = kFirstSlots - 1;
}

std::uint32_t ConversationTable::Find(const ConversationKey& key, std::uint64_t hash) const {
  // Linear probing gives the slot holding key, or the first empty slot on the way, where the key
  // would go. The loop ends only because Count keeps at most 40% of the slots in use.
  for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0 || entries_[slot - 1].key == key) return static_cast<std::uint32_t>(at);
  }
}

void ConversationTable::Count(const ConversationKey& key, bool forward, std::uint32_t length,
                              CaptureTime when, std::uint32_t program) {
  Conversation* entry = nullptr;
  // Datagrams of one conversation tend to come in runs.
  if (last_ != 0 && entries_[last_ - 1].key == key) {
    entry = &entries_[last_ - 1];
  } else {
    const std::uint64_t hash = ConversationKeyHash{}(key);
    std::uint32_t at = Find(key, hash);
    if (slots_[at] == 0) {
      if (entries_.size() >= limit_) {
        // Fold rebuilds the slots, so the empty slot found before no longer holds and is looked up
        // again.
        Fold();
        at = Find(key, hash);
      }
      // At most 40% of the slots in use.
      if ((entries_.size() + 1) * 5 / 2 > slots_.size()) {
        // The 410th entry of 1024 slots doubles them: 410 * 5 / 2 = 1025 > 1024, while 409 gives
        // 1022.
        slots_.assign(slots_.size() * 2, 0);
        mask_ = slots_.size() - 1;
        Rebuild();
        at = Find(key, hash);
      }
      Conversation fresh;
      fresh.key = key;
      fresh.first = when;
      fresh.last = when;
      entries_.push_back(fresh);
      slots_[at] = static_cast<std::uint32_t>(entries_.size());
    }
    last_ = slots_[at];
    entry = &entries_[last_ - 1];
  }
  TrafficCount& way = forward ? entry->a_to_b : entry->b_to_a;
  ++way.datagrams;
  way.bytes += length;
  // A datagram that comes out of time order can still move first back.
  if (Earlier(when, entry->first)) entry->first = when;
  if (Earlier(entry->last, when)) entry->last = when;
  // A datagram without a program number keeps the number seen before.
  if (program != 0) entry->program = program;
  // This is a rising count, not a time, so Fold ranks by arrival even when timestamps go
  // backwards.
  entry->last_seen = ++order_;
}

void ConversationTable::Fold() {
  // The tenth seen least recently goes to the "other" line.
  const std::size_t folded = std::max<std::size_t>(entries_.size() / 10, 1);
  // nth_element puts the folded entries with the lowest last_seen in front, in no order, without a
  // full sort. With 100000 entries, 10000 go.
  std::nth_element(
      entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(folded), entries_.end(),
      [](const Conversation& x, const Conversation& y) { return x.last_seen < y.last_seen; });
  for (std::size_t i = 0; i < folded; ++i) {
    const Conversation& c = entries_[i];
    // An empty "other" line takes the first time as it is, rather than comparing it with its
    // default.
    if (other_.a_to_b.datagrams + other_.b_to_a.datagrams == 0 || Earlier(c.first, other_.first)) {
      other_.first = c.first;
    }
    if (Earlier(other_.last, c.last)) other_.last = c.last;
    other_.a_to_b.Add(c.a_to_b);
    other_.b_to_a.Add(c.b_to_a);
    for (const bool is_a : {true, false}) {
      const IpAddress end = is_a ? c.key.A() : c.key.B();
      const TrafficCount& sent = is_a ? c.a_to_b : c.b_to_a;
      const TrafficCount& received = is_a ? c.b_to_a : c.a_to_b;
      // An address already folded keeps collecting. New addresses get their own line until the map
      // holds limit_ of them, and after that their counts go to other_endpoints_.
      const auto found = folded_endpoints_.find(end);
      if (found != folded_endpoints_.end()) {
        AddTo(found->second, sent, received);
      } else if (folded_endpoints_.size() < limit_) {
        AddTo(folded_endpoints_[end], sent, received);
      } else {
        AddTo(other_endpoints_, sent, received);
      }
    }
  }
  folded_conversations_ += folded;
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(folded));
  Rebuild();
}

void ConversationTable::Rebuild() {
  std::fill(slots_.begin(), slots_.end(), 0);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const std::uint32_t at = Find(entries_[i].key, ConversationKeyHash{}(entries_[i].key));
    slots_[at] = static_cast<std::uint32_t>(i + 1);
  }
  // Entry indexes may have moved, so the cached index is dropped.
  last_ = 0;
}

void ConversationTable::Clear() {
  entries_.clear();
  // shrink_to_fit gives back a large capture's memory, and the slots return to their first size.
  entries_.shrink_to_fit();
  slots_.assign(kFirstSlots, 0);
  mask_ = kFirstSlots - 1;
  last_ = 0;
  order_ = 0;
  other_ = Conversation{};
  folded_conversations_ = 0;
  folded_endpoints_.clear();
  other_endpoints_ = EndpointCount{};
}

}  // namespace lumacap
