#include "core/display_text.h"

#include <algorithm>
#include <cstdint>

#include "core/payload_text.h"

namespace lumacap {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool Continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

// The length of the valid UTF-8 character at the start of `bytes`; 0 when
// its first byte starts none.
std::size_t CharacterLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(0);
  if (lead < 0x80) return 1;
  // The second byte's range rules out overlong forms, surrogates and code
  // points past U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length || !Continuation(at(1), low, high)) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (!Continuation(at(i))) return 0;
  }
  return length;
}

// Whether a valid character would break or reorder the displayed line.
bool Disruptive(std::string_view c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(c[i]); };
  if (c.size() == 1) return byte(0) < 0x20 || byte(0) == 0x7F;
  if (c.size() == 2) return byte(0) == 0xC2 && byte(1) < 0xA0;  // U+0080..U+009F
  if (c.size() == 3 && byte(0) == 0xE2) {
    if (byte(1) == 0x80) return byte(2) >= 0xA8 && byte(2) <= 0xAE;  // U+2028..U+202E
    if (byte(1) == 0x81) return byte(2) >= 0xA6 && byte(2) <= 0xA9;  // U+2066..U+2069
  }
  return false;
}

// Only bytes the payload shows as escapes come here (controls, and bytes
// of 0x80 and above), so its rendering is the escape.
void AppendEscaped(std::string& out, std::string_view bytes) {
  AppendFormattedPayload(out, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                         static_cast<std::int32_t>(bytes.size()));
}

}  // namespace

std::string DisplayText(std::string_view bytes, std::size_t limit) {
  limit = std::max(limit, kEllipsis.size());
  std::string out;
  std::size_t keep = 0;  // the longest whole text that leaves room for the ellipsis
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = CharacterLength(bytes.substr(at));
    if (length == 0) {
      AppendEscaped(out, bytes.substr(at, 1));
      at += 1;
    } else if (Disruptive(bytes.substr(at, length))) {
      AppendEscaped(out, bytes.substr(at, length));
      at += length;
    } else {
      out.append(bytes.substr(at, length));
      at += length;
    }
    if (out.size() <= limit - kEllipsis.size()) keep = out.size();
    if (out.size() > limit) {
      out.resize(keep);
      out += kEllipsis;
      return out;
    }
  }
  return out;
}

}  // namespace lumacap
