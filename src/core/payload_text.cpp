#include "core/payload_text.h"

#include <charconv>

namespace lumacap {

void AppendFormattedPayload(std::string& out, const std::uint8_t* bytes, std::int32_t count) {
  if (bytes == nullptr || count <= 0) return;
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + static_cast<std::size_t>(count) * 4);
  for (std::int32_t i = 0; i < count; ++i) {
    const std::uint8_t b = bytes[i];
    if (b >= 33 && b <= 126) {
      out.push_back(static_cast<char>(b));
    } else {
      out.push_back('<');
      if (b >= 16) out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0x0F]);
      out.push_back('>');
    }
  }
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
