#include <array>
#include <string_view>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"

namespace lumacap {

namespace {

// The decimal text of every octet, so an address costs four table look-ups
// instead of four number conversions.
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

void AppendDotted(AddressText& out, const std::uint8_t* address) {
  out.clear();
  for (int i = 0; i < 4; ++i) {
    const OctetText& t = kOctets[address[i]];
    if (i != 0) out.append(".");
    out.append(std::string_view(t.digits, t.length));
  }
}

}  // namespace

DecodeResult DecodeIPv4Header(const std::uint8_t* bytes, std::size_t captured,
                              const FilterSettings& f, Datagram& d) {
  if (bytes == nullptr || captured < kMinIPv4Header) return DecodeResult::Malformed;
  if (!IPAddressFilterPasses(f, read_raw32(bytes, 12), read_raw32(bytes, 16))) {
    return DecodeResult::Reject;
  }
  d.bytes = bytes;
  d.captured = captured;
  d.header_length = static_cast<std::size_t>(read_u8(bytes, 0) & 0x0F) * 4;
  d.total_length = read_be16(bytes, 2);
  d.protocol = read_u8(bytes, 9);
  // A header length below 5 words would make the transport decoders read the
  // IPv4 header's own bytes as their fields.
  if (d.header_length < kMinIPv4Header || d.header_length > captured) {
    return DecodeResult::Malformed;
  }
  return DecodeResult::Store;
}

void WriteIPv4Columns(const Datagram& d, RecordBuilder& r) {
  r.Length = static_cast<std::int32_t>(d.total_length);  // at most 65535 here
  AppendDotted(r.Source, d.bytes + 12);
  AppendDotted(r.Destination, d.bytes + 16);
}

}  // namespace lumacap
