#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/packet_record.h"

namespace lumacap {

// The capture store: records in arrival order behind one lock, bounded at
// PacketListLimit. When a store goes past the bound the oldest records are
// dropped until PacketListTrimTo remain, so a trim happens once every 101
// records instead of on every one.
//
// Storing allocates nothing once the store has filled: a record's fixed part
// goes into a ring of slots, its block (texts and datagram) into large chunks
// of memory the store owns, filled front to back. Since records leave in the
// order they came, a chunk is free again as soon as the last record in it has
// gone, and it is taken for the records to come.
//
// One thread at a time stores (the capture thread). It stages records, which
// nobody else sees yet and which cost no lock, and publishes them: the lock
// is taken once for all records staged since the last publish, and the store
// then looks exactly as if they had been stored one by one, trims included.
// Any thread may read under the lock and clear.
class PacketList {
 public:
  static constexpr std::int32_t PacketListLimit = 100000;
  static constexpr std::int32_t PacketListTrimTo = 99900;
  // Records staged at most before Stage publishes them by itself.
  static constexpr std::int32_t kMaxStaged = 4096;

  PacketList();
  ~PacketList();
  PacketList(const PacketList&) = delete;
  PacketList& operator=(const PacketList&) = delete;

  // Read access while the lock is held. Do not keep a record pointer past the
  // lifetime of this object: the next trim or clear may free it.
  class Locked {
   public:
    // The record at index, or nullptr when the index lies outside the store.
    const listview_data* Get(std::int64_t index) const;
    std::int32_t Count() const { return list_.count_; }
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

  // The storing thread's side. Stage copies a record into the store's
  // memory, unseen by readers until Publish; the record it returns stays as
  // it is until the next Publish. nullptr when no memory could be had for
  // it: the datagram is lost, the store stays as it was. Never throws.
  const listview_data* Stage(const RecordBuilder& built) noexcept;
  const listview_data* Stage(const listview_data& record) noexcept;
  // Makes every staged record visible and trims to the bound, all under one
  // hold of the lock; returns the resulting count.
  std::int32_t Publish() noexcept;
  // Records staged and not yet published.
  std::int32_t Staged() const { return staged_; }

  // Stores one record at once (Stage and Publish): the count after it, or -1
  // when it could not be stored for lack of memory.
  std::int32_t StoreAndTrim(const listview_data& record) noexcept;

  // A reader that must see every record before it leaves the store: the
  // traffic statistics, which add the records up on a thread of their own as
  // they are published, reading them without the lock (Following). Before a
  // publish that may trim, and before a clear, the store asks it to have read
  // every record before `serial` (it returns once it has); records from
  // `serial` on stay, so a record it reads stays in place meanwhile. The
  // storing thread sets it, before it stores, and clears it before the guard
  // goes.
  class TrimGuard {
   public:
    virtual void KeepFrom(std::uint64_t serial) noexcept = 0;

   protected:
    ~TrimGuard() = default;
  };
  void SetTrimGuard(TrimGuard* guard);
  // The guard's reader only, without the lock: the published record with
  // this serial number, which the guard keeps until it has read it.
  const listview_data* Following(std::uint64_t serial) const { return Slot(serial); }
  // The serial number the next published record will have: how many records
  // were published since the store was made. The storing thread's own.
  std::uint64_t PublishedEnd() const { return published_; }

  // Removes every published record and leaves the store empty. The memory
  // that held them is kept for the records to come, up to a few chunks; the
  // rest is given back.
  void ClearPacketList() noexcept;

  std::int32_t Count() const;

 private:
  // A record's block never spans chunks; no block is longer than about
  // 128 KiB (two 16-bit lengths), so a chunk wastes little at its end.
  static constexpr std::size_t kChunkBytes = 1 << 20;
  // Chunks kept for reuse beyond those in use; a trim frees about one chunk
  // as often as the records to come need one.
  static constexpr std::size_t kSpareChunks = 2;
  static constexpr std::int64_t kSlotsPerPage = 4096;
  static constexpr std::int64_t kPages =
      (PacketListLimit + kMaxStaged + kSlotsPerPage - 1) / kSlotsPerPage;
  static constexpr std::int64_t kSlots = kPages * kSlotsPerPage;

  struct Chunk {
    std::unique_ptr<char[]> bytes;
    // The serial number of the first record placed in it: every record of
    // the chunk before it came earlier.
    std::uint64_t first_serial = 0;
  };

  // The slot of the record with this serial number (how many records were
  // stored before it since the store was made); nullptr for a page not yet
  // made. Readers reach only published records, the stager only the slots
  // past them, and the ring holds the bound and a full stage at once.
  listview_data* Slot(std::uint64_t serial) const;
  // The slot of the next record to stage, its page made when it is the
  // first there; nullptr when no memory could be had. Publishes first when
  // the stage is full.
  listview_data* NextSlot() noexcept;
  // Memory for a block of `bytes` for the next record, from the current
  // chunk or a new one; nullptr when none can be had.
  char* Reserve(std::size_t bytes) noexcept;
  // Moves chunks whose records have all been removed to the spares, and
  // those beyond the spares into `freed`. Lock held.
  void ReleaseChunks(std::vector<std::unique_ptr<char[]>>& freed);
  // Updates count_ and removed_ for `added` more records, as storing them one
  // by one would have (lock held).
  void AddAndTrim(std::int32_t added);

  mutable std::mutex mutex_;
  // Published: serials removed_ .. removed_ + count_ - 1. Under the lock.
  std::uint64_t removed_ = 0;
  std::int32_t count_ = 0;
  // Chunks holding records (oldest first from chunks_head_, the last one is
  // being filled) and chunks ready for reuse. Under the lock.
  std::vector<Chunk> chunks_;
  std::size_t chunks_head_ = 0;
  std::vector<std::unique_ptr<char[]>> spare_;

  // The storing thread's own: its place in the last chunk, how many records
  // it has published since the store was made (removed_ + count_ keeps that
  // sum through trims and clears), how many it has staged since.
  char* cursor_ = nullptr;
  char* chunk_end_ = nullptr;
  std::uint64_t published_ = 0;
  std::int32_t staged_ = 0;
  TrimGuard* trim_guard_ = nullptr;

  // The ring of fixed parts, made a page at a time as it first fills.
  std::array<std::unique_ptr<listview_data[]>, kPages> pages_;
};

}  // namespace lumacap
