#include "core/decoders/ipv6_text.h"

#include <string_view>

#include "core/byte_reader.h"

namespace lumacap {

namespace {

// Lower-case hexadecimal without leading zeros.
char* WriteHexGroup(char* p, std::uint16_t group) {
  static constexpr char kHex[] = "0123456789abcdef";
  if (group >= 0x1000) *p++ = kHex[group >> 12];
  if (group >= 0x100) *p++ = kHex[(group >> 8) & 0x0F];
  if (group >= 0x10) *p++ = kHex[(group >> 4) & 0x0F];
  *p++ = kHex[group & 0x0F];
  return p;
}

char* WriteDecimalOctet(char* p, std::uint8_t v) {
  if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
  if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
  *p++ = static_cast<char>('0' + v % 10);
  return p;
}

}  // namespace

void AppendIPv6Text(AddressText& out, const std::uint8_t* address) {
  std::uint16_t groups[8];
  for (std::size_t i = 0; i < 8; ++i) groups[i] = read_be16(address, 2 * i);

  // The first longest run of zero groups; a single zero group stays "0".
  int best = -1, best_length = 0;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > best_length) {
      best = i;
      best_length = end - i;
    }
    i = end;
  }
  if (best_length < 2) best = -1;

  // Built in place and appended once: the text is at most 45 characters.
  char text[48];
  char* p = text;
  for (int i = 0; i < 8; ++i) {
    if (best >= 0 && i >= best && i < best + best_length) {
      if (i == best) *p++ = ':';
      continue;
    }
    if (i != 0) *p++ = ':';
    // ::a.b.c.d and ::ffff:a.b.c.d carry an IPv4 address in their last
    // 32 bits; the dotted form shows it.
    if (i == 6 && best == 0 && (best_length == 6 || (best_length == 5 && groups[5] == 0xFFFF))) {
      for (std::size_t octet = 12; octet < 16; ++octet) {
        if (octet != 12) *p++ = '.';
        p = WriteDecimalOctet(p, address[octet]);
      }
      break;
    }
    p = WriteHexGroup(p, groups[i]);
  }
  if (best >= 0 && best + best_length == 8) *p++ = ':';
  out.clear();
  out.append(std::string_view(text, static_cast<std::size_t>(p - text)));
}

}  // namespace lumacap
