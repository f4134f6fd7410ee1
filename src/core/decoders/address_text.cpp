#include "core/decoders/address_text.h"

#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#include "core/byte_reader.h"

namespace lumacap {

namespace {

// Lower-case hexadecimal without leading zeros. Writes four bytes, of
// which the first 1 to 4 are the digits: the caller leaves room for them.
char* WriteHexGroup(char* p, std::uint16_t group) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The four digits, most significant first, then the leading zeros
  // shifted out: without a branch per digit, which addresses' varied groups
  // would mispredict.
  const std::uint32_t c[4] = {static_cast<std::uint8_t>(kHex[group >> 12]),
                              static_cast<std::uint8_t>(kHex[(group >> 8) & 0x0F]),
                              static_cast<std::uint8_t>(kHex[(group >> 4) & 0x0F]),
                              static_cast<std::uint8_t>(kHex[group & 0x0F])};
  const int digits = group == 0 ? 1 : (35 - __builtin_clz(group)) / 4;
  const int zeros = 8 * (4 - digits);
  // The first character goes to the lowest address either way.
  const std::uint32_t shown = std::endian::native == std::endian::little
                                  ? (c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24) >> zeros
                                  : (c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]) << zeros;
  std::memcpy(p, &shown, sizeof shown);
  return p + digits;
}

// The decimal text of every octet, so an octet costs a table look-up
// instead of a number conversion.
struct OctetText {
  char digits[3];
  std::uint8_t length;
};
constexpr auto kOctets = [] {
  std::array<OctetText, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    OctetText& t = table[v];
    if (v >= 100) t.digits[t.length++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t.digits[t.length++] = static_cast<char>('0' + v / 10 % 10);
    t.digits[t.length++] = static_cast<char>('0' + v % 10);
  }
  return table;
}();

// a.b.c.d from four bytes; writes up to 16 characters.
char* WriteDotted(char* p, const std::uint8_t* address) {
  for (int i = 0; i < 4; ++i) {
    const OctetText& t = kOctets[address[i]];
    if (i != 0) *p++ = '.';
    std::memcpy(p, t.digits, 3);
    p += t.length;
  }
  return p;
}

void WriteIPv4Text(AddressText& out, const std::uint8_t* address) {
  out.resize(static_cast<std::size_t>(WriteDotted(out.data(), address) - out.data()));
}

void WriteIPv6Text(AddressText& out, const std::uint8_t* address) {
  std::uint16_t groups[8];
  unsigned zero = 0;  // bit i: group i is zero
  for (std::size_t i = 0; i < 8; ++i) {
    groups[i] = read_be16(address, 2 * i);
    zero |= static_cast<unsigned>(groups[i] == 0) << i;
  }

  // The first longest run of zero groups; a single zero group stays "0".
  // `run` keeps bit i while groups i .. i + length - 1 are all zero.
  int best = -1, best_length = 0;
  for (unsigned run = zero, length = 1; run != 0 && length <= 8;
       ++length, run &= zero >> (length - 1)) {
    best = __builtin_ctz(run);
    best_length = static_cast<int>(length);
  }
  if (best_length < 2) best = -1;

  // Written straight into the column: the text is at most 45 characters,
  // and a group's digits are written four bytes at a time (the last group
  // ends by the 39th).
  char* const text = out.data();
  char* p = text;
  if (best < 0) {
    for (int i = 0; i < 8; ++i) {
      if (i != 0) *p++ = ':';
      p = WriteHexGroup(p, groups[i]);
    }
  } else {
    // ::a.b.c.d and ::ffff:a.b.c.d carry an IPv4 address in their last 32
    // bits; the dotted form shows it.
    const bool dotted =
        best == 0 && (best_length == 6 || (best_length == 5 && groups[5] == 0xFFFF));
    for (int i = 0; i < best; ++i) {
      if (i != 0) *p++ = ':';
      p = WriteHexGroup(p, groups[i]);
    }
    *p++ = ':';
    *p++ = ':';
    for (int i = best + best_length; i < 8; ++i) {
      if (i != best + best_length) *p++ = ':';
      if (i == 6 && dotted) {
        p = WriteDotted(p, address + 12);
        break;
      }
      p = WriteHexGroup(p, groups[i]);
    }
  }
  out.resize(static_cast<std::size_t>(p - text));
}

// The texts of the addresses seen last, one slot per hash of the address:
// a machine talks with few peers at a time, so most datagrams find both of
// their addresses here and the text is a copy. One table per thread and
// address family (each capture and each file opened decodes on a thread of
// its own), 64 slots.
template <std::size_t Bytes>
class RecentTexts {
 public:
  template <typename Write>
  void Text(AddressText& out, const std::uint8_t* address, Write write) {
    std::uint64_t words[2] = {0, 0};
    std::memcpy(words, address, Bytes);
    const std::uint64_t mixed =
        (words[0] ^ (words[1] * 0x9E3779B97F4A7C15ull)) * 0xBF58476D1CE4E5B9ull;
    Slot& slot = slots_[mixed >> (64 - kBits)];
    if (!slot.used || slot.words[0] != words[0] || slot.words[1] != words[1]) {
      write(slot.text, address);
      slot.words[0] = words[0];
      slot.words[1] = words[1];
      slot.used = true;
    }
    out = slot.text;
  }

 private:
  static constexpr int kBits = 6;
  struct Slot {
    std::uint64_t words[2] = {0, 0};
    bool used = false;
    AddressText text;
  };
  Slot slots_[1 << kBits];
};

thread_local RecentTexts<4> recent_ipv4;
thread_local RecentTexts<16> recent_ipv6;

}  // namespace

void AppendIPv4Text(AddressText& out, const std::uint8_t* address) {
  recent_ipv4.Text(out, address, WriteIPv4Text);
}

void AppendIPv6Text(AddressText& out, const std::uint8_t* address) {
  recent_ipv6.Text(out, address, WriteIPv6Text);
}

}  // namespace lumacap
