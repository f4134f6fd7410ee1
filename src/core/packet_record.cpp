/*
 * Lays out and reads a stored datagram's record as one block: a head with the capture time and
 * program number, then five texts, then the captured bytes, with 16-bit end offsets held in the
 * record itself. Plan measures and cuts each part, Fill writes them and points the record at the
 * block, and SetPayload keeps the payload as a range of the copied bytes. The constructors
 * allocate a block the record owns, PlaceIn and CopiedTo write into the caller's memory, and Take
 * moves a block together with its ownership flag.
 */
#include "core/packet_record.h"

#include <cstring>

namespace lumacap {

listview_data::Layout listview_data::Plan(const std::string_view (&texts)[kTexts],
                                          const std::uint8_t* captured,
                                          std::int32_t captured_length) {
  // Texts are short by nature (a time, two addresses, a protocol name, a
  // one-line summary); a caller passing more than the offsets can hold is cut.
  Layout layout;
  std::size_t total = kHeadBytes;
  for (int i = 0; i < kTexts; ++i) {
    // Each text is cut to the room left, so total never passes 65535 and every end offset fits 16
    // bits; with a 16-byte head, a first text of 70000 bytes is cut to 65519 and the rest become
    // empty.
    const std::size_t room = 65535 - total;
    layout.texts[i] = texts[i].substr(0, room);
    total += layout.texts[i].size();
  }
  layout.captured = captured;
  // A null pointer or a length of zero or less keeps no bytes; a longer datagram keeps only its
  // first kMaxCaptured bytes.
  layout.captured_length = captured != nullptr && captured_length > 0
                               ? (captured_length < kMaxCaptured ? captured_length : kMaxCaptured)
                               : 0;
  layout.bytes = total + static_cast<std::size_t>(layout.captured_length);
  return layout;
}

listview_data::Layout listview_data::Plan(const RecordBuilder& built) {
  const std::string_view texts[kTexts] = {built.TimeStamp.view(), built.Source.view(),
                                          built.Destination.view(), built.Protocol.view(),
                                          built.Info.view()};
  return Plan(texts, built.datagram, built.datagram_length);
}

void listview_data::Fill(char* memory, const Layout& layout, CaptureTime time,
                         std::uint32_t program) {
  block_ = memory;
  captured_length_ = layout.captured_length;
  // Seconds, then microseconds, then the program at kTimeBytes: Time() and Program() read them
  // back from the same offsets.
  std::memcpy(memory, &time.sec, sizeof time.sec);
  std::memcpy(memory + sizeof time.sec, &time.usec, sizeof time.usec);
  std::memcpy(memory + kTimeBytes, &program, sizeof program);
  std::size_t pos = kHeadBytes;
  for (int i = 0; i < kTexts; ++i) {
    const std::string_view t = layout.texts[i];
    if (!t.empty()) std::memcpy(memory + pos, t.data(), t.size());
    pos += t.size();
    // Offsets count from the block's start, head included, so text(0) begins at kHeadBytes and the
    // captured bytes begin at the last end.
    ends_[i] = static_cast<std::uint16_t>(pos);
  }
  if (captured_length_ != 0) {
    std::memcpy(memory + pos, layout.captured, static_cast<std::size_t>(captured_length_));
  }
}

void listview_data::SetPayload(const RecordBuilder& built) {
  // The decoders take the payload from the datagram they were given; one
  // outside it (a caller's mistake) is dropped rather than read from
  // elsewhere.
  if (built.payload != nullptr && built.datagram != nullptr && built.payload >= built.datagram &&
      built.payload_length <= captured_length_ &&
      built.payload - built.datagram <= captured_length_ - built.payload_length) {
    payload_offset_ = static_cast<std::uint16_t>(built.payload - built.datagram);
    payload_length_ = static_cast<std::uint16_t>(built.payload_length);
  }
}

listview_data::listview_data(const RecordBuilder& built) {
  const Layout layout = Plan(built);
  char* memory = new char[layout.bytes];
  owned_ = true;
  length_ = built.Length;
  source_index_ = built.SourceIndex;
  Fill(memory, layout, built.time, built.Program);
  SetPayload(built);
}

listview_data::listview_data(std::string_view time_stamp, std::string_view source,
                             std::string_view destination, std::int32_t length,
                             std::string_view protocol, std::string_view info,
                             const std::uint8_t* payload, std::int32_t payload_length) {
  const std::string_view texts[kTexts] = {time_stamp, source, destination, protocol, info};
  const Layout layout = Plan(texts, payload, payload_length);
  char* memory = new char[layout.bytes];
  owned_ = true;
  length_ = length;
  Fill(memory, layout, {}, 0);
  // The whole captured range is the payload, at offset 0.
  payload_length_ = static_cast<std::uint16_t>(captured_length_);
}

void listview_data::PlaceIn(char* memory, const Layout& layout, const RecordBuilder& built) {
  // Frees an owned block first, since the new memory belongs to the caller; the payload fields are
  // cleared because SetPayload leaves them as they were when the range is rejected.
  Release();
  length_ = built.Length;
  source_index_ = built.SourceIndex;
  payload_offset_ = 0;
  payload_length_ = 0;
  Fill(memory, layout, built.time, built.Program);
  SetPayload(built);
}

listview_data listview_data::CopiedTo(char* memory) const {
  listview_data copy;
  if (block_ == nullptr) return copy;
  // HeapBytes covers the head, texts and captured bytes, because the last end offset counts from
  // the block's start.
  std::memcpy(memory, block_, HeapBytes());
  copy.block_ = memory;
  copy.length_ = length_;
  copy.captured_length_ = captured_length_;
  std::memcpy(copy.ends_, ends_, sizeof ends_);
  copy.payload_offset_ = payload_offset_;
  copy.payload_length_ = payload_length_;
  copy.source_index_ = source_index_;
  return copy;
}

void listview_data::Take(listview_data& other) {
  block_ = other.block_;
  length_ = other.length_;
  captured_length_ = other.captured_length_;
  std::memcpy(ends_, other.ends_, sizeof ends_);
  payload_offset_ = other.payload_offset_;
  payload_length_ = other.payload_length_;
  owned_ = other.owned_;
  source_index_ = other.source_index_;
  // The source keeps no block and no ownership, so its destructor frees nothing the new record now
  // holds.
  other.block_ = nullptr;
  other.owned_ = false;
}

std::string_view listview_data::text(int i) const {
  if (block_ == nullptr) return {};
  std::size_t begin = i == 0 ? kHeadBytes : ends_[i - 1];
  return {block_ + begin, ends_[i] - begin};
}

CaptureTime listview_data::Time() const {
  CaptureTime time;
  if (block_ == nullptr) return time;
  std::memcpy(&time.sec, block_, sizeof time.sec);
  std::memcpy(&time.usec, block_ + sizeof time.sec, sizeof time.usec);
  return time;
}

std::uint32_t listview_data::Program() const {
  std::uint32_t program = 0;
  if (block_ != nullptr) std::memcpy(&program, block_ + kTimeBytes, sizeof program);
  return program;
}

TZQPacketData listview_data::Data() const {
  // Empty when no payload range was accepted.
  if (block_ == nullptr || payload_length_ == 0) return {};
  return {captured_bytes() + payload_offset_, payload_length_};
}

TZQPacketData listview_data::Captured() const {
  if (block_ == nullptr || captured_length_ == 0) return {};
  return {captured_bytes(), captured_length_};
}

std::size_t listview_data::HeapBytes() const {
  return block_ != nullptr ? ends_[kTexts - 1] + static_cast<std::size_t>(captured_length_) : 0;
}

}  // namespace lumacap
