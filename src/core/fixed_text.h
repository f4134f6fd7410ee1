#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumacap {

// A text of bounded length built in place, so the per-datagram path can
// assemble its column texts without touching the heap. Appends that would
// overflow are cut at the capacity; the summaries we build are far shorter.
template <std::size_t Capacity>
class FixedText {
 public:
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {buf_, size_}; }

  FixedText& append(std::string_view text) {
    std::size_t n = text.size() < Capacity - size_ ? text.size() : Capacity - size_;
    for (std::size_t i = 0; i < n; ++i) buf_[size_ + i] = text[i];
    size_ += n;
    return *this;
  }

  FixedText& append_uint(std::uint64_t value) {
    char digits[20];
    auto res = std::to_chars(digits, digits + sizeof digits, value);
    return append(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
  }

  // Exactly two upper-case hexadecimal digits.
  FixedText& append_hex2(std::uint8_t value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    char two[2] = {kHex[value >> 4], kHex[value & 0x0F]};
    return append(std::string_view(two, 2));
  }

  // For a caller that writes the text in place: the whole buffer of
  // Capacity characters, then how many of them are the text.
  char* data() { return buf_; }
  void resize(std::size_t n) { size_ = n < Capacity ? n : Capacity; }

  // Drops the last n characters (fewer if the text is shorter).
  void chop(std::size_t n) { size_ = n < size_ ? size_ - n : 0; }

 private:
  char buf_[Capacity];
  std::size_t size_ = 0;
};

}  // namespace lumacap
