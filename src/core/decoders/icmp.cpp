#include <string_view>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"

namespace lumacap {

namespace {

enum class IcmpPayload { Echo, Empty, Tail };

struct IcmpType {
  std::string_view text;  // appended after the code; for 3, 5, 11 a code text follows
  IcmpPayload payload;
  const std::string_view* codes = nullptr;  // code texts, each ending in ")"
  int code_count = 0;
};

constexpr std::string_view kUnreachable[] = {
    "network unreachable)",           "host unreachable)",    "protocol unreachable)",
    "port unreachable)",              "fragmentation need but DF set)",
    "source route failed)"};
constexpr std::string_view kRedirect[] = {
    "redirect datagrams for a network)", "redirect datagrams for a host)",
    "redirect datagrams for a TOS and network)", "redirect datagrams for a TOS and host)"};
constexpr std::string_view kTimeExceeded[] = {"time to live exceed [TTL])",
                                              "fragment reassembly time exceeded)"};

IcmpType Describe(std::uint8_t type) {
  switch (type) {
    case 0: return {" (echo reply)", IcmpPayload::Echo};
    case 3: return {" (destination unreachable - ", IcmpPayload::Empty, kUnreachable, 6};
    case 4: return {" (source quench)", IcmpPayload::Empty};
    case 5: return {" (redirect - ", IcmpPayload::Empty, kRedirect, 4};
    case 8: return {" (echo request)", IcmpPayload::Echo};
    case 11: return {" (time exceed - ", IcmpPayload::Empty, kTimeExceeded, 2};
    case 12: return {" (parameter problem)", IcmpPayload::Empty};
    case 13: return {" (timestamp request)", IcmpPayload::Empty};
    case 14: return {" (timestamp reply)", IcmpPayload::Empty};
    case 17: return {" (netmask request)", IcmpPayload::Empty};
    case 18: return {" (netmask reply)", IcmpPayload::Empty};
    default: return {"", IcmpPayload::Tail};
  }
}

constexpr std::size_t kIcmpHeader = 8;
constexpr std::string_view kUnknownCode = "?\?\?)";  // escaped: "??)" would be a trigraph

}  // namespace

DecodeResult DecodeICMP(const Datagram& d, const FilterSettings&, RecordBuilder& r) {
  const std::size_t start = d.header_length;
  if (!d.Has(start, 2)) return DecodeResult::Malformed;
  const std::uint8_t type = read_u8(d.bytes, start);
  const std::uint8_t code = read_u8(d.bytes, start + 1);

  const IcmpType desc = Describe(type);
  r.Info.append("Type=").append_uint(type).append(" Code=").append_uint(code).append(desc.text);
  if (desc.codes != nullptr) r.Info.append(code < desc.code_count ? desc.codes[code] : kUnknownCode);

  if (desc.payload == IcmpPayload::Empty) {
    r.SetPayload(nullptr, 0);
    return DecodeResult::Store;
  }
  const std::int64_t message = std::int64_t{d.total_length} - static_cast<std::int64_t>(start);
  const std::size_t offset = desc.payload == IcmpPayload::Echo ? 8 : 12;
  std::int64_t length = message - static_cast<std::int64_t>(offset);
  // A whole ICMP header whose type puts its data past the end of the message
  // (a router solicitation, say) is a valid message without data, not garbage.
  if (length < 0 && message >= static_cast<std::int64_t>(kIcmpHeader)) length = 0;
  return AttachPayload(d, r, start + offset, length);
}

}  // namespace lumacap
