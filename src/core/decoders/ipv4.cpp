#include "core/byte_reader.h"
#include "core/decoders/address_text.h"
#include "core/decoders/decoders.h"

namespace lumacap {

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
  AppendIPv4Text(r.Source, d.bytes + 12);
  AppendIPv4Text(r.Destination, d.bytes + 16);
}

}  // namespace lumacap
