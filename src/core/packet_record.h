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
  // Which program sent or received it: a number of the capture's
  // ProgramTable, 0 for none.
  std::uint32_t Program = 0;
  // Which of the capture's sources it came from, by number (0 with one).
  std::uint8_t SourceIndex = 0;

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
    Program = 0;
    SourceIndex = 0;
  }
};

// One stored datagram: the six texts of its list row, the captured bytes of
// the datagram and its capture time. Everything lives in one block (texts,
// then the datagram) and a small fixed header; the payload is a range of the
// datagram, not a copy. A record made on its own owns its block on the heap;
// the store places records in memory of its own (BuiltIn, CopiedTo), so that
// storing one allocates nothing.
class listview_data {
 public:
  // No IPv4 datagram is longer; more bytes given (a long IPv6 datagram) are
  // not kept, and the offsets below stay 16-bit.
  static constexpr std::int32_t kMaxCaptured = 65535;
  // Time stamp, source, destination, protocol, info.
  static constexpr int kTexts = 5;

  listview_data() = default;
  explicit listview_data(const RecordBuilder& built);
  // A record whose captured bytes are its payload alone (for tests and
  // benchmarks that need rows, not datagrams).
  listview_data(std::string_view time_stamp, std::string_view source, std::string_view destination,
                std::int32_t length, std::string_view protocol, std::string_view info,
                const std::uint8_t* payload, std::int32_t payload_length);
  ~listview_data() { Release(); }

  listview_data(listview_data&& other) noexcept { Take(other); }
  listview_data& operator=(listview_data&& other) noexcept {
    if (this != &other) {
      Release();
      Take(other);
    }
    return *this;
  }
  listview_data(const listview_data&) = delete;
  listview_data& operator=(const listview_data&) = delete;

  // Where each part of a record's block goes: the texts cut to what the
  // 16-bit offsets hold, the captured bytes to kMaxCaptured; `bytes` in all.
  struct Layout {
    std::string_view texts[kTexts];
    const std::uint8_t* captured = nullptr;
    std::int32_t captured_length = 0;
    std::size_t bytes = 0;
  };
  static Layout Plan(const RecordBuilder& built);
  // Makes this record the one built from `built`, in `memory` (layout.bytes
  // of it, laid out by Plan(built)), which the caller owns and keeps as long
  // as the record is read.
  void PlaceIn(char* memory, const Layout& layout, const RecordBuilder& built);
  // This record with its block copied to `memory` (HeapBytes() bytes), which
  // the caller owns as above.
  listview_data CopiedTo(char* memory) const;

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
  // Which program sent or received it, as a number of the capture's
  // ProgramTable; 0 for none.
  std::uint32_t Program() const;
  // Which of the capture's sources it came from, by number; 0 with one.
  std::uint8_t SourceIndex() const { return source_index_; }

  // Bytes of this record's block (texts, capture time and captured bytes).
  std::size_t HeapBytes() const;

  // Asks for the memory of its time, program and datagram's headers ahead
  // of reading them (a reader going through many records).
  void Prefetch() const {
    if (block_ == nullptr) return;
    __builtin_prefetch(block_);
    __builtin_prefetch(captured_bytes());
  }

 private:
  static Layout Plan(const std::string_view (&texts)[kTexts], const std::uint8_t* captured,
                     std::int32_t captured_length);
  // Writes the block into memory and points this record at it.
  void Fill(char* memory, const Layout& layout, CaptureTime time, std::uint32_t program);
  // The payload range, when it lies inside the captured datagram.
  void SetPayload(const RecordBuilder& built);
  std::string_view text(int i) const;
  const std::uint8_t* captured_bytes() const {
    return reinterpret_cast<const std::uint8_t*>(block_) + ends_[kTexts - 1];
  }
  void Release() {
    if (owned_) delete[] block_;
    block_ = nullptr;
    owned_ = false;
  }
  void Take(listview_data& other);

  // The block: the capture time (seconds, then microseconds), the program's
  // number, the texts, then the captured bytes. The time and the program
  // live there, not here, because they are read only for the rows on screen
  // or written out, and the store holds 100000 of these fixed parts.
  static constexpr std::size_t kTimeBytes = sizeof(std::int64_t) + sizeof(std::int32_t);
  static constexpr std::size_t kHeadBytes = kTimeBytes + sizeof(std::uint32_t);
  char* block_ = nullptr;
  std::int32_t length_ = 0;
  std::int32_t captured_length_ = 0;
  // End offset of each text inside block_; the captured bytes follow the
  // last one.
  std::uint16_t ends_[kTexts] = {};
  // Where the payload lies inside the captured bytes.
  std::uint16_t payload_offset_ = 0;
  std::uint16_t payload_length_ = 0;
  // Whether block_ was allocated for this record and goes with it.
  bool owned_ = false;
  // Fits beside the flag: the fixed part stays 32 bytes.
  std::uint8_t source_index_ = 0;
};

}  // namespace lumacap
