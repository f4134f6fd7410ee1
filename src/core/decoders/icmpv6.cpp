#include <span>
#include <string_view>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"
#include "core/decoders/value_text.h"

namespace lumacap {

namespace {

// Appended after the code, in the form of the ICMP names; for 1, 3 and 4 a
// code text follows.
constexpr ValueText kIcmpv6Types[] = {
    {1, " (destination unreachable - "},
    {2, " (packet too big)"},
    {3, " (time exceeded - "},
    {4, " (parameter problem - "},
    {128, " (echo request)"},
    {129, " (echo reply)"},
    {130, " (multicast listener query)"},
    {131, " (multicast listener report)"},
    {132, " (multicast listener done)"},
    {133, " (router solicitation)"},
    {134, " (router advertisement)"},
    {135, " (neighbor solicitation)"},
    {136, " (neighbor advertisement)"},
    {137, " (redirect)"},
    {143, " (version 2 multicast listener report)"},
};

// Code texts, each closing the bracket its type text opened.
constexpr ValueText kUnreachableCodes[] = {
    {0, "no route to destination)"},
    {1, "communication with destination administratively prohibited)"},
    {2, "beyond scope of source address)"},
    {3, "address unreachable)"},
    {4, "port unreachable)"},
    {5, "source address failed ingress/egress policy)"},
    {6, "reject route to destination)"},
};
constexpr ValueText kTimeExceededCodes[] = {
    {0, "hop limit exceeded in transit)"},
    {1, "fragment reassembly time exceeded)"},
};
constexpr ValueText kParameterProblemCodes[] = {
    {0, "erroneous header field encountered)"},
    {1, "unrecognized Next Header type encountered)"},
    {2, "unrecognized IPv6 option encountered)"},
};

std::span<const ValueText> CodeTexts(std::uint8_t type) {
  switch (type) {
    case 1:
      return kUnreachableCodes;
    case 3:
      return kTimeExceededCodes;
    case 4:
      return kParameterProblemCodes;
    default:
      return {};
  }
}

// Type, code and checksum; the message body follows.
constexpr std::size_t kIcmpv6Header = 4;
// An echo's identifier and sequence number come before its data.
constexpr std::size_t kEchoHeader = 8;

}  // namespace

DecodeResult DecodeICMPv6(const Datagram& d, const FilterSettings&, RecordBuilder& r) {
  const std::size_t start = d.header_length;
  if (!d.Has(start, 2)) return DecodeResult::Malformed;
  // Headers that leave no room for the message's own header contradict it.
  const std::int64_t message = d.total_length - static_cast<std::int64_t>(start);
  if (message < static_cast<std::int64_t>(kIcmpv6Header)) return DecodeResult::Malformed;
  const std::uint8_t type = read_u8(d.bytes, start);
  const std::uint8_t code = read_u8(d.bytes, start + 1);

  const ValueText* known = AppendTypeAndCode(r.Info, type, code, kIcmpv6Types, CodeTexts(type));

  // As for ICMP: echo data after the identifier and sequence, nothing for the
  // other named types, and the body after the header for unnamed ones. An
  // echo too short for its identifier and sequence is malformed, as an ICMP
  // one is.
  const bool echo = type == 128 || type == 129;
  if (known != nullptr && !echo) {
    r.SetPayload(nullptr, 0);
    return DecodeResult::Store;
  }
  const std::size_t offset = echo ? kEchoHeader : kIcmpv6Header;
  return AttachPayload(d, r, start + offset, message - static_cast<std::int64_t>(offset));
}

}  // namespace lumacap
