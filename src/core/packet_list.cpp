#include "core/packet_list.h"

namespace lumacap {

const listview_data* PacketList::Locked::Get(std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(list_.records_.size())) return nullptr;
  return &list_.records_[static_cast<std::size_t>(index)];
}

std::int32_t PacketList::StoreAndTrim(listview_data&& record) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    records_.push_back(std::move(record));
  } catch (...) {
    // Out of memory while the deque grows: the datagram is lost, the store
    // stays consistent, and the caller must not report a stored row.
    return -1;
  }
  if (records_.size() > static_cast<std::size_t>(PacketListLimit)) {
    std::size_t drop = records_.size() - static_cast<std::size_t>(PacketListTrimTo);
    for (std::size_t i = 0; i < drop; ++i) records_[i].PrefetchForRelease();
    records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(drop));
    removed_ += drop;
  }
  return static_cast<std::int32_t>(records_.size());
}

void PacketList::ClearPacketList() noexcept {
  std::deque<listview_data> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    removed_ += records_.size();
    old.swap(records_);
  }
  // The records are freed after the lock is released, so a capture thread
  // waiting to store is not held up by freeing a full store.
}

std::int32_t PacketList::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<std::int32_t>(records_.size());
}

}  // namespace lumacap
