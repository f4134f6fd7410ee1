#include "core/packet_record.h"

#include <cstring>

namespace lumacap {

listview_data::listview_data(const RecordBuilder& built) {
  const std::string_view texts[kTexts] = {built.TimeStamp.view(), built.Source.view(),
                                          built.Destination.view(), built.Protocol.view(),
                                          built.Info.view()};
  length_ = built.Length;
  Build(texts, built.payload, built.payload_length);
}

listview_data::listview_data(std::string_view time_stamp, std::string_view source,
                             std::string_view destination, std::int32_t length,
                             std::string_view protocol, std::string_view info,
                             const std::uint8_t* payload, std::int32_t payload_length) {
  const std::string_view texts[kTexts] = {time_stamp, source, destination, protocol, info};
  length_ = length;
  Build(texts, payload, payload_length);
}

void listview_data::Build(const std::string_view (&texts)[kTexts], const std::uint8_t* payload,
                          std::int32_t payload_length) {
  // Texts are short by nature (a time, two dotted addresses, a protocol name,
  // a one-line summary); a caller passing more than the offsets can hold is cut.
  std::size_t total = 0;
  std::size_t sizes[kTexts];
  for (int i = 0; i < kTexts; ++i) {
    std::size_t room = 65535 - total;
    sizes[i] = texts[i].size() < room ? texts[i].size() : room;
    total += sizes[i];
  }

  data_length_ = payload != nullptr && payload_length > 0 ? payload_length : 0;
  block_.reset(new char[total + static_cast<std::size_t>(data_length_)]);
  std::size_t pos = 0;
  for (int i = 0; i < kTexts; ++i) {
    if (sizes[i] != 0) std::memcpy(block_.get() + pos, texts[i].data(), sizes[i]);
    pos += sizes[i];
    ends_[i] = static_cast<std::uint16_t>(pos);
  }
  if (data_length_ != 0) {
    std::memcpy(block_.get() + pos, payload, static_cast<std::size_t>(data_length_));
  }
}

std::string_view listview_data::text(int i) const {
  if (!block_) return {};
  std::size_t begin = i == 0 ? 0 : ends_[i - 1];
  return {block_.get() + begin, ends_[i] - begin};
}

TZQPacketData listview_data::Data() const {
  if (!block_ || data_length_ == 0) return {};
  return {reinterpret_cast<const std::uint8_t*>(block_.get()) + ends_[kTexts - 1], data_length_};
}

std::size_t listview_data::HeapBytes() const {
  return block_ ? ends_[kTexts - 1] + static_cast<std::size_t>(data_length_) : 0;
}

void listview_data::PrefetchForRelease() const {
  if (!block_) return;
  // Addresses only; a prefetch never faults, wherever it points.
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(block_.get());
  __builtin_prefetch(reinterpret_cast<const void*>(begin - sizeof(std::size_t)));
  __builtin_prefetch(reinterpret_cast<const void*>(begin + HeapBytes()));
}

}  // namespace lumacap
