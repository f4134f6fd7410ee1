#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/capture_time.h"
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

// An address column: dotted IPv4, or IPv6 text (at most 45 characters,
// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255").
using AddressText = FixedText<46>;

// The record under construction for one datagram. It lives on the capture
// thread and is reused from datagram to datagram, so building a row costs no
// allocation until it is known that the row will be stored.
struct RecordBuilder {
  FixedText<16> TimeStamp;
  AddressText Source;
  AddressText Destination;
  FixedText<8> Protocol;
  FixedText<128> Info;
  std::int32_t Length = 0;
  // The datagram as captured (from its IP header on) and when: kept with
  // the row so that it can be written back as a packet.
  const std::uint8_t* datagram = nullptr;
  std::int32_t datagram_length = 0;
  CaptureTime time;
  // The payload: a range inside the captured datagram.
  const std::uint8_t* payload = nullptr;
  std::int32_t payload_length = 0;

  void SetDatagram(const std::uint8_t* data, std::int32_t length, CaptureTime when) {
    datagram = length > 0 ? data : nullptr;
    datagram_length = length > 0 ? length : 0;
    time = when;
  }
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
    datagram = nullptr;
    datagram_length = 0;
    time = {};
    payload = nullptr;
    payload_length = 0;
  }
};

// One stored datagram: the six texts of its list row, the captured bytes of
// the datagram and its capture time. Everything lives in one heap block
// (texts, then the datagram), so a record costs a single allocation and a
// small fixed header; the payload is a range of the datagram, not a copy.
class listview_data {
 public:
  // No IPv4 datagram is longer; more bytes given (a long IPv6 datagram) are
  // not kept, and the offsets below stay 16-bit.
  static constexpr std::int32_t kMaxCaptured = 65535;

  listview_data() = default;
  explicit listview_data(const RecordBuilder& built);
  // A record whose captured bytes are its payload alone (for tests and
  // benchmarks that need rows, not datagrams).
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
  // The payload, a range of the captured bytes.
  TZQPacketData Data() const;
  // The datagram as captured, from its IP header on (at most what the
  // capture source processes), and when it was captured.
  TZQPacketData Captured() const;
  CaptureTime Time() const;

  // Bytes held on the heap for this record (texts and captured bytes).
  std::size_t HeapBytes() const;

  // Asks the processor to fetch what freeing this record will touch: the
  // allocator's bookkeeping just before and just after the block. A trim
  // frees records that have long left the caches; fetching them all first
  // overlaps those misses instead of taking them one by one.
  void PrefetchForRelease() const;

 private:
  static constexpr int kTexts = 5;
  void Build(const std::string_view (&texts)[kTexts], const std::uint8_t* captured,
             std::int32_t captured_length, CaptureTime time);
  std::string_view text(int i) const;
  const std::uint8_t* captured_bytes() const {
    return reinterpret_cast<const std::uint8_t*>(block_.get()) + ends_[kTexts - 1];
  }

  // The block: the capture time (seconds, then microseconds), the texts,
  // then the captured bytes. The time lives there, not here, because it is
  // read only when the record is written out, and the store holds 100000 of
  // these fixed parts.
  static constexpr std::size_t kTimeBytes = sizeof(std::int64_t) + sizeof(std::int32_t);
  std::unique_ptr<char[]> block_;
  std::int32_t length_ = 0;
  std::int32_t captured_length_ = 0;
  // End offset of each text inside block_; the captured bytes follow the
  // last one.
  std::uint16_t ends_[kTexts] = {};
  // Where the payload lies inside the captured bytes.
  std::uint16_t payload_offset_ = 0;
  std::uint16_t payload_length_ = 0;
};

}  // namespace lumacap
