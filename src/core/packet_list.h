#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "core/packet_record.h"

namespace lumacap {

// The capture store: records in arrival order behind one lock, bounded at
// PacketListLimit. When an append goes past the bound the oldest records are
// dropped until PacketListTrimTo remain, so a trim happens once every 101
// appends instead of on every one.
class PacketList {
 public:
  static constexpr std::int32_t PacketListLimit = 100000;
  static constexpr std::int32_t PacketListTrimTo = 99900;

  // Read access while the lock is held. Do not keep a record pointer past the
  // lifetime of this object: the next trim or clear may free it.
  class Locked {
   public:
    // The record at index, or nullptr when the index lies outside the store.
    const listview_data* Get(std::int64_t index) const;
    std::int32_t Count() const { return static_cast<std::int32_t>(list_.records_.size()); }
    // Records removed from the front since the store was made (trims and
    // clears). Lets a view tell rows that left the front from rows appended.
    std::uint64_t Removed() const { return list_.removed_; }

   private:
    friend class PacketList;
    explicit Locked(const PacketList& list) : list_(list), lock_(list.mutex_) {}
    const PacketList& list_;
    std::lock_guard<std::mutex> lock_;
  };

  Locked LockList() const { return Locked(*this); }

  // Appends, trims to the bound and returns the resulting count, all under
  // one hold of the lock. Never throws: a record that cannot be stored (out
  // of memory) is dropped and -1 returned.
  std::int32_t StoreAndTrim(listview_data&& record) noexcept;

  // Frees every record and leaves the store empty.
  void ClearPacketList() noexcept;

  std::int32_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::deque<listview_data> records_;
  std::uint64_t removed_ = 0;
};

}  // namespace lumacap
