#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/fixed_text.h"

namespace lumacap {

// Read-only view of a stored payload. The bytes belong to their record and
// live as long as it does; a payload never changes after it was stored.
class TZQPacketData {
 public:
  TZQPacketData() = default;
  TZQPacketData(const std::uint8_t* data, std::int32_t length) : data_(data), length_(length) {}
  const std::uint8_t* GetData() const { return data_; }
  std::int32_t GetDataLength() const { return length_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::int32_t length_ = 0;
};

// The record under construction for one datagram. It lives on the capture
// thread and is reused from datagram to datagram, so building a row costs no
// allocation until it is known that the row will be stored.
struct RecordBuilder {
  FixedText<16> TimeStamp;
  FixedText<16> Source;
  FixedText<16> Destination;
  FixedText<8> Protocol;
  FixedText<128> Info;
  std::int32_t Length = 0;
  // The payload to copy: a range inside the captured datagram.
  const std::uint8_t* payload = nullptr;
  std::int32_t payload_length = 0;

  void SetPayload(const std::uint8_t* data, std::int32_t length) {
    payload = length > 0 ? data : nullptr;
    payload_length = length > 0 ? length : 0;
  }
  void Reset() {
    TimeStamp.clear();
    Source.clear();
    Destination.clear();
    Protocol.clear();
    Info.clear();
    Length = 0;
    payload = nullptr;
    payload_length = 0;
  }
};

// One stored datagram: the six texts of its list row and a copy of its
// payload. Everything lives in one heap block (texts, then payload bytes), so
// a record costs a single allocation and a small fixed header.
class listview_data {
 public:
  listview_data() = default;
  explicit listview_data(const RecordBuilder& built);
  listview_data(std::string_view time_stamp, std::string_view source, std::string_view destination,
                std::int32_t length, std::string_view protocol, std::string_view info,
                const std::uint8_t* payload, std::int32_t payload_length);

  listview_data(listview_data&&) noexcept = default;
  listview_data& operator=(listview_data&&) noexcept = default;

  std::string_view TimeStamp() const { return text(0); }
  std::string_view Source() const { return text(1); }
  std::string_view Destination() const { return text(2); }
  std::string_view Protocol() const { return text(3); }
  std::string_view Info() const { return text(4); }
  std::int32_t Length() const { return length_; }
  TZQPacketData Data() const;

  // Bytes held on the heap for this record (texts and payload).
  std::size_t HeapBytes() const;

  // Asks the processor to fetch what freeing this record will touch: the
  // allocator's bookkeeping just before and just after the block. A trim
  // frees records that have long left the caches; fetching them all first
  // overlaps those misses instead of taking them one by one.
  void PrefetchForRelease() const;

 private:
  static constexpr int kTexts = 5;
  void Build(const std::string_view (&texts)[kTexts], const std::uint8_t* payload,
             std::int32_t payload_length);
  std::string_view text(int i) const;

  std::unique_ptr<char[]> block_;
  std::int32_t length_ = 0;
  std::int32_t data_length_ = 0;
  // End offset of each text inside block_; the payload follows the last one.
  std::uint16_t ends_[kTexts] = {};
};

}  // namespace lumacap
