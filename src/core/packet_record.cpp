#include "core/packet_record.h"

#include <cstring>

namespace lumacap {

listview_data::listview_data(const RecordBuilder& built) {
  const std::string_view texts[kTexts] = {built.TimeStamp.view(), built.Source.view(),
                                          built.Destination.view(), built.Protocol.view(),
                                          built.Info.view()};
  length_ = built.Length;
  Build(texts, built.datagram, built.datagram_length, built.time);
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

listview_data::listview_data(std::string_view time_stamp, std::string_view source,
                             std::string_view destination, std::int32_t length,
                             std::string_view protocol, std::string_view info,
                             const std::uint8_t* payload, std::int32_t payload_length) {
  const std::string_view texts[kTexts] = {time_stamp, source, destination, protocol, info};
  length_ = length;
  Build(texts, payload, payload_length, {});
  payload_length_ = static_cast<std::uint16_t>(captured_length_);
}

void listview_data::Build(const std::string_view (&texts)[kTexts], const std::uint8_t* captured,
                          std::int32_t captured_length, CaptureTime time) {
  // Texts are short by nature (a time, two dotted addresses, a protocol name,
  // a one-line summary); a caller passing more than the offsets can hold is cut.
  std::size_t total = kTimeBytes;
  std::size_t sizes[kTexts];
  for (int i = 0; i < kTexts; ++i) {
    std::size_t room = 65535 - total;
    sizes[i] = texts[i].size() < room ? texts[i].size() : room;
    total += sizes[i];
  }

  captured_length_ = captured != nullptr && captured_length > 0
                         ? (captured_length < kMaxCaptured ? captured_length : kMaxCaptured)
                         : 0;
  block_.reset(new char[total + static_cast<std::size_t>(captured_length_)]);
  std::memcpy(block_.get(), &time.sec, sizeof time.sec);
  std::memcpy(block_.get() + sizeof time.sec, &time.usec, sizeof time.usec);
  std::size_t pos = kTimeBytes;
  for (int i = 0; i < kTexts; ++i) {
    if (sizes[i] != 0) std::memcpy(block_.get() + pos, texts[i].data(), sizes[i]);
    pos += sizes[i];
    ends_[i] = static_cast<std::uint16_t>(pos);
  }
  if (captured_length_ != 0) {
    std::memcpy(block_.get() + pos, captured, static_cast<std::size_t>(captured_length_));
  }
}

std::string_view listview_data::text(int i) const {
  if (!block_) return {};
  std::size_t begin = i == 0 ? kTimeBytes : ends_[i - 1];
  return {block_.get() + begin, ends_[i] - begin};
}

CaptureTime listview_data::Time() const {
  CaptureTime time;
  if (!block_) return time;
  std::memcpy(&time.sec, block_.get(), sizeof time.sec);
  std::memcpy(&time.usec, block_.get() + sizeof time.sec, sizeof time.usec);
  return time;
}

TZQPacketData listview_data::Data() const {
  if (!block_ || payload_length_ == 0) return {};
  return {captured_bytes() + payload_offset_, payload_length_};
}

TZQPacketData listview_data::Captured() const {
  if (!block_ || captured_length_ == 0) return {};
  return {captured_bytes(), captured_length_};
}

std::size_t listview_data::HeapBytes() const {
  return block_ ? ends_[kTexts - 1] + static_cast<std::size_t>(captured_length_) : 0;
}

void listview_data::PrefetchForRelease() const {
  if (!block_) return;
  // Addresses only; a prefetch never faults, wherever it points.
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block_.get());
  __builtin_prefetch(reinterpret_cast<const void*>(begin - sizeof(std::size_t)));
  __builtin_prefetch(reinterpret_cast<const void*>(begin + HeapBytes()));
}

}  // namespace lumacap
