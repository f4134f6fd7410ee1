#include "core/payload_text.h"

#include <array>
#include <charconv>
#include <cstring>

namespace lumacap {

namespace {

// The rendering of every byte value, so a payload is rendered with one table
// look-up and one fixed-size copy per byte: an export of a full store renders
// tens of megabytes.
struct ByteText {
  char text[4];
  std::uint8_t size;
};

constexpr std::array<ByteText, 256> MakeByteTexts() {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::array<ByteText, 256> table{};
  for (int b = 0; b < 256; ++b) {
    ByteText& t = table[static_cast<std::size_t>(b)];
    if (b >= 33 && b <= 126) {
      t = {{static_cast<char>(b), 0, 0, 0}, 1};
    } else if (b < 16) {
      t = {{'<', kHex[b], '>', 0}, 3};
    } else {
      t = {{'<', kHex[b >> 4], kHex[b & 0x0F], '>'}, 4};
    }
  }
  return table;
}

constexpr std::array<ByteText, 256> kByteTexts = MakeByteTexts();

}  // namespace

void AppendFormattedPayload(std::string& out, const std::uint8_t* bytes, std::int32_t count) {
  if (bytes == nullptr || count <= 0) return;
  // Room for the longest rendering, cut back to what was written.
  const std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(count) * 4);
  char* p = out.data() + start;
  for (std::int32_t i = 0; i < count; ++i) {
    const ByteText& t = kByteTexts[bytes[i]];
    std::memcpy(p, t.text, sizeof t.text);
    p += t.size;
  }
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string FormatPayload(const std::uint8_t* bytes, std::int32_t count) {
  std::string out;
  AppendFormattedPayload(out, bytes, count);
  return out;
}

std::string PacketDetailText(const listview_data& record) {
  const TZQPacketData data = record.Data();
  std::string text = "Data length: ";
  char digits[12];
  auto res = std::to_chars(digits, digits + sizeof digits, data.GetDataLength());
  text.append(digits, res.ptr);
  text.append("\r\n");
  AppendFormattedPayload(text, data.GetData(), data.GetDataLength());
  return text;
}

}  // namespace lumacap
