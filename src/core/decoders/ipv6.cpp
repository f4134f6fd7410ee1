#include <cstdint>
#include <limits>

#include "core/byte_reader.h"
#include "core/decoders/address_text.h"
#include "core/decoders/decoders.h"

namespace lumacap {

namespace {

// Next Header values of the extension headers we walk past.
constexpr std::uint8_t kHopByHop = 0;
constexpr std::uint8_t kRouting = 43;
constexpr std::uint8_t kFragment = 44;
constexpr std::uint8_t kAuthentication = 51;
constexpr std::uint8_t kDestinationOptions = 60;

constexpr std::uint8_t kPad1 = 0;
constexpr std::uint8_t kJumboPayload = 0xC2;
constexpr std::int64_t kMaxPayloadLength = 65535;

bool IsExtensionHeader(std::uint8_t next) {
  return next == kHopByHop || next == kRouting || next == kFragment || next == kAuthentication ||
         next == kDestinationOptions;
}

// The length of the extension header `kind` whose length field is `field`.
std::size_t ExtensionLength(std::uint8_t kind, std::uint8_t field) {
  switch (kind) {
    case kFragment:
      return 8;  // fixed; its second byte is reserved
    case kAuthentication:
      return (std::size_t{field} + 2) * 4;
    default:
      return (std::size_t{field} + 1) * 8;
  }
}

enum class Jumbo : std::uint8_t { None, Found, Bad };

// Looks for the Jumbo Payload option among the Hop-by-Hop options at
// [begin, end), which were received whole. An option that runs past the
// header ends the look: there is nothing more to read there.
Jumbo FindJumbo(const std::uint8_t* bytes, std::size_t begin, std::size_t end,
                std::uint32_t& length) {
  for (std::size_t at = begin; at < end;) {
    const std::uint8_t type = read_u8(bytes, at);
    if (type == kPad1) {
      ++at;
      continue;
    }
    if (end - at < 2) break;
    const std::size_t data = read_u8(bytes, at + 1);
    if (data > end - at - 2) break;
    if (type == kJumboPayload) {
      if (data != 4) return Jumbo::Bad;
      length = read_be32(bytes, at + 2);
      return Jumbo::Found;
    }
    at += 2 + data;
  }
  return Jumbo::None;
}

}  // namespace

DecodeResult DecodeIPv6Header(const std::uint8_t* bytes, std::size_t captured,
                              const FilterSettings& f, Datagram& d) {
  if (bytes == nullptr || captured < kIPv6Header) return DecodeResult::Malformed;
  if (!IPAddressFilterPassesIPv6(f)) return DecodeResult::Reject;
  d.bytes = bytes;
  // A record keeps no more bytes than this, so the decoders take no payload
  // from beyond them either (only a jumbogram can be longer).
  d.captured = captured < listview_data::kMaxCaptured
                   ? captured
                   : static_cast<std::size_t>(listview_data::kMaxCaptured);

  const std::int64_t payload_length = read_be16(bytes, 4);
  std::uint8_t next = read_u8(bytes, 6);
  std::size_t offset = kIPv6Header;
  std::uint32_t jumbo_length = 0;
  Jumbo jumbo = Jumbo::None;
  bool fragmented = false;
  // Every header in the chain is followed, however many there are: a chain
  // we gave up on would hide its datagram from the list. Each header is at
  // least 8 bytes long and must have been received whole, so the bytes we
  // keep bound the walk (about a thousand steps for a whole capture).
  while (IsExtensionHeader(next)) {
    if (!d.Has(offset, 2)) return DecodeResult::Malformed;
    const std::uint8_t kind = next;
    const std::size_t length = ExtensionLength(kind, read_u8(bytes, offset + 1));
    if (!d.Has(offset, length)) return DecodeResult::Malformed;
    next = read_u8(bytes, offset);
    // Only the Hop-by-Hop header right after the fixed one can state a jumbo length.
    if (kind == kHopByHop && offset == kIPv6Header) {
      jumbo = FindJumbo(bytes, offset + 2, offset + length, jumbo_length);
      if (jumbo == Jumbo::Bad) return DecodeResult::Malformed;
    }
    offset += length;
    if (kind == kFragment) {
      fragmented = true;
      // A later fragment holds the middle of the upper layer's bytes, not
      // its header.
      if ((read_be16(bytes, offset - 6) & 0xFFF8) != 0) {
        d.later_fragment = true;
        break;
      }
    }
  }

  std::int64_t total = static_cast<std::int64_t>(kIPv6Header) + payload_length;
  if (jumbo == Jumbo::Found) {
    // A jumbogram states its length only in the option: Payload Length 0,
    // more than 65535 bytes, and never fragmented.
    if (payload_length != 0 || jumbo_length <= kMaxPayloadLength || fragmented) {
      return DecodeResult::Malformed;
    }
    total = static_cast<std::int64_t>(kIPv6Header) + jumbo_length;
  }
  // Extension headers beyond the stated length contradict it. A Payload
  // Length of 0 without a jumbo option states a bare 40-byte datagram: fine
  // with No Next Header, and the upper layer's decoder finds no room for its
  // header otherwise.
  if (static_cast<std::int64_t>(offset) > total) return DecodeResult::Malformed;
  // Bytes past the stated length (a link layer's padding) are not the
  // datagram's, so no decoder takes a field from them. TCP would otherwise:
  // its payload rule leaves a data offset below 5 room for a header that the
  // Payload Length does not hold.
  if (static_cast<std::int64_t>(d.captured) > total) d.captured = static_cast<std::size_t>(total);

  d.header_length = offset;
  d.total_length = total;
  d.protocol = next;
  return DecodeResult::Store;
}

void WriteIPv6Columns(const Datagram& d, RecordBuilder& r) {
  // A jumbogram may state more than the column holds; it shows the most it can.
  constexpr std::int64_t kMaxColumn = std::numeric_limits<std::int32_t>::max();
  r.Length = static_cast<std::int32_t>(d.total_length < kMaxColumn ? d.total_length : kMaxColumn);
  AppendIPv6Text(r.Source, d.bytes + 8);
  AppendIPv6Text(r.Destination, d.bytes + 24);
}

DecodeResult DecodeLaterFragment(const Datagram& d, const FilterSettings& f, RecordBuilder& r) {
  constexpr std::uint8_t kTcp = 6, kUdp = 17;
  if ((d.protocol == kTcp && !PortFilterPassesWithoutPorts(f.TCPPortEnabled, f.TCPPortExclude)) ||
      (d.protocol == kUdp && !PortFilterPassesWithoutPorts(f.UDPPortEnabled, f.UDPPortExclude))) {
    return DecodeResult::Reject;
  }
  r.SetPayload(nullptr, 0);
  return DecodeResult::Store;
}

}  // namespace lumacap
