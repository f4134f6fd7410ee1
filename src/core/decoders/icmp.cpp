#include <span>
#include <string_view>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"
#include "core/decoders/value_text.h"

namespace lumacap {

namespace {

// Appended after the code; for 3, 5 and 11 a code text follows.
constexpr ValueText kIcmpTypes[] = {
    {0, " (echo reply)"},         {3, " (destination unreachable - "},
    {4, " (source quench)"},      {5, " (redirect - "},
    {8, " (echo request)"},       {11, " (time exceed - "},
    {12, " (parameter problem)"}, {13, " (timestamp request)"},
    {14, " (timestamp reply)"},   {17, " (netmask request)"},
    {18, " (netmask reply)"},
};

// Code texts, each closing the bracket its type text opened.
constexpr ValueText kUnreachableCodes[] = {
    {0, "network unreachable)"},           {1, "host unreachable)"},
    {2, "protocol unreachable)"},          {3, "port unreachable)"},
    {4, "fragmentation need but DF set)"}, {5, "source route failed)"},
};
constexpr ValueText kRedirectCodes[] = {
    {0, "redirect datagrams for a network)"},
    {1, "redirect datagrams for a host)"},
    {2, "redirect datagrams for a TOS and network)"},
    {3, "redirect datagrams for a TOS and host)"},
};
constexpr ValueText kTimeExceededCodes[] = {
    {0, "time to live exceed [TTL])"},
    {1, "fragment reassembly time exceeded)"},
};

// The code texts of a type; empty for types whose text names no code.
std::span<const ValueText> CodeTexts(std::uint8_t type) {
  switch (type) {
    case 3:
      return kUnreachableCodes;
    case 5:
      return kRedirectCodes;
    case 11:
      return kTimeExceededCodes;
    default:
      return {};
  }
}

constexpr std::size_t kIcmpHeader = 8;

}  // namespace

DecodeResult DecodeICMP(const Datagram& d, const FilterSettings&, RecordBuilder& r) {
  const std::size_t start = d.header_length;
  if (!d.Has(start, 2)) return DecodeResult::Malformed;
  const std::uint8_t type = read_u8(d.bytes, start);
  const std::uint8_t code = read_u8(d.bytes, start + 1);

  const ValueText* known = AppendTypeAndCode(r.Info, type, code, kIcmpTypes, CodeTexts(type));

  // Echo messages carry data after their 8-byte header; the other named
  // types get none; an unnamed type shows what follows its first 12 bytes.
  const bool echo = type == 0 || type == 8;
  if (known != nullptr && !echo) {
    r.SetPayload(nullptr, 0);
    return DecodeResult::Store;
  }
  const std::int64_t message = std::int64_t{d.total_length} - static_cast<std::int64_t>(start);
  const std::size_t offset = echo ? 8 : 12;
  std::int64_t length = message - static_cast<std::int64_t>(offset);
  // A whole ICMP header whose type puts its data past the end of the message
  // (a router solicitation, say) is a valid message without data, not garbage.
  if (length < 0 && message >= static_cast<std::int64_t>(kIcmpHeader)) length = 0;
  return AttachPayload(d, r, start + offset, length);
}

}  // namespace lumacap
