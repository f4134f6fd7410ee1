#include "core/packet_list.h"

#include <new>

namespace lumacap {

PacketList::PacketList() {
  // Reserved now so that moving a chunk to the spares never allocates.
  spare_.reserve(kSpareChunks);
}

PacketList::~PacketList() = default;

listview_data* PacketList::Slot(std::uint64_t serial) const {
  const auto index = static_cast<std::int64_t>(serial % static_cast<std::uint64_t>(kSlots));
  listview_data* page = pages_[static_cast<std::size_t>(index / kSlotsPerPage)].get();
  return page != nullptr ? page + index % kSlotsPerPage : nullptr;
}

const listview_data* PacketList::Locked::Get(std::int64_t index) const {
  if (index < 0 || index >= list_.count_) return nullptr;
  return list_.Slot(list_.removed_ + static_cast<std::uint64_t>(index));
}

char* PacketList::Reserve(std::size_t bytes) noexcept {
  if (cursor_ != nullptr && static_cast<std::size_t>(chunk_end_ - cursor_) >= bytes) {
    char* at = cursor_;
    cursor_ += bytes;
    return at;
  }
  // The rest of this chunk stays unused; the record goes into the next one,
  // a spare one when there is one.
  std::unique_ptr<char[]> fresh;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      fresh = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!fresh) fresh.reset(new (std::nothrow) char[kChunkBytes]);
  if (!fresh) return nullptr;
  char* begin = fresh.get();
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    chunks_.push_back({std::move(fresh), published_ + static_cast<std::uint64_t>(staged_)});
  } catch (...) {
    return nullptr;  // the chunk went with the failed push
  }
  cursor_ = begin + bytes;
  chunk_end_ = begin + kChunkBytes;
  return begin;
}

listview_data* PacketList::NextSlot() noexcept {
  if (staged_ >= kMaxStaged) Publish();
  const std::uint64_t serial = published_ + static_cast<std::uint64_t>(staged_);
  auto& page = pages_[static_cast<std::size_t>(
      static_cast<std::int64_t>(serial % static_cast<std::uint64_t>(kSlots)) / kSlotsPerPage)];
  if (!page) page.reset(new (std::nothrow) listview_data[kSlotsPerPage]);
  return Slot(serial);
}

const listview_data* PacketList::Stage(const RecordBuilder& built) noexcept {
  listview_data* slot = NextSlot();
  if (slot == nullptr) return nullptr;
  const listview_data::Layout layout = listview_data::Plan(built);
  char* memory = Reserve(layout.bytes);
  if (memory == nullptr) return nullptr;
  slot->PlaceIn(memory, layout, built);
  ++staged_;
  return slot;
}

const listview_data* PacketList::Stage(const listview_data& record) noexcept {
  listview_data* slot = NextSlot();
  char* memory = slot != nullptr ? Reserve(record.HeapBytes()) : nullptr;
  if (memory == nullptr) return nullptr;
  *slot = record.CopiedTo(memory);
  ++staged_;
  return slot;
}

void PacketList::AddAndTrim(std::int32_t added) {
  // Stored one by one, the records would have filled the store to the bound
  // and trimmed it to PacketListTrimTo at the next, every 101 records.
  constexpr std::int64_t kCycle = PacketListLimit + 1 - PacketListTrimTo;
  const std::int64_t total = static_cast<std::int64_t>(count_) + added;
  if (total <= PacketListLimit) {
    count_ = static_cast<std::int32_t>(total);
    return;
  }
  const std::int64_t kept = PacketListTrimTo + (total - (PacketListLimit + 1)) % kCycle;
  removed_ += static_cast<std::uint64_t>(total - kept);
  count_ = static_cast<std::int32_t>(kept);
}

void PacketList::ReleaseChunks(std::vector<std::unique_ptr<char[]>>& freed) {
  // The last chunk is being filled and stays. Every record of a chunk came
  // before the first of the next, so that one's serial says whether all of
  // them have gone.
  while (chunks_.size() - chunks_head_ >= 2 && chunks_[chunks_head_ + 1].first_serial <= removed_) {
    std::unique_ptr<char[]>& bytes = chunks_[chunks_head_].bytes;
    if (spare_.size() < kSpareChunks) {
      spare_.push_back(std::move(bytes));
    } else {
      try {
        freed.push_back(std::move(bytes));
      } catch (...) {
        bytes.reset();  // freed here, under the lock, rather than kept
      }
    }
    ++chunks_head_;
  }
  // Released chunks leave the front of the list now and then, in one move.
  if (chunks_head_ > 0 && chunks_head_ * 2 >= chunks_.size()) {
    chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(chunks_head_));
    chunks_head_ = 0;
  }
}

std::int32_t PacketList::Publish() noexcept {
  // A trim keeps at least PacketListTrimTo records: none from here on goes.
  const std::uint64_t end = published_ + static_cast<std::uint64_t>(staged_);
  if (trim_guard_ != nullptr && staged_ != 0 && end > PacketListTrimTo) {
    trim_guard_->KeepFrom(end - PacketListTrimTo);
  }
  // Chunks beyond the spares are freed after the lock is released.
  std::vector<std::unique_ptr<char[]>> freed;
  std::lock_guard<std::mutex> lock(mutex_);
  if (staged_ != 0) {
    AddAndTrim(staged_);
    published_ += static_cast<std::uint64_t>(staged_);
    staged_ = 0;
    ReleaseChunks(freed);
  }
  return count_;
}

std::int32_t PacketList::StoreAndTrim(const listview_data& record) noexcept {
  if (Stage(record) == nullptr) return -1;
  return Publish();
}

void PacketList::SetTrimGuard(TrimGuard* guard) {
  std::lock_guard<std::mutex> lock(mutex_);
  trim_guard_ = guard;
}

void PacketList::ClearPacketList() noexcept {
  std::vector<std::unique_ptr<char[]>> freed;
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is published while the lock is held: the guard's reader reads up
  // to here, and only then does the memory go.
  if (trim_guard_ != nullptr && count_ != 0) {
    trim_guard_->KeepFrom(removed_ + static_cast<std::uint64_t>(count_));
  }
  removed_ += static_cast<std::uint64_t>(count_);
  count_ = 0;
  ReleaseChunks(freed);
}

std::int32_t PacketList::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

}  // namespace lumacap
