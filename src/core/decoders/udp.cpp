/*
 * Decodes the UDP header after the IP header. It reads the two ports, applies the UDP port filter,
 * puts "source > destination" in Info and attaches the payload that starts after the 8-byte
 * header.
 */
#include "core/byte_reader.h"
#include "core/decoders/decoders.h"

namespace lumacap {

DecodeResult DecodeUDP(const Datagram& d, const FilterSettings& f, RecordBuilder& r) {
  const std::size_t start = d.header_length;
  if (!d.Has(start, 4)) return DecodeResult::Malformed;
  const std::uint16_t source_port = read_be16(d.bytes, start);
  const std::uint16_t destination_port = read_be16(d.bytes, start + 2);
  if (!PortFilterPasses(f.UDPPortEnabled, f.UDPPortExclude, f.UDPPort, source_port,
                        destination_port)) {
    return DecodeResult::Reject;
  }
  // The payload length follows the IPv4 Total Length, not the UDP length field.
  const std::int64_t length = std::int64_t{d.total_length} - static_cast<std::int64_t>(start) - 8;
  // A Total Length of 28 with a 20-byte IP header gives 0 payload bytes; anything shorter is
  // malformed.
  if (length < 0) return DecodeResult::Malformed;
  r.Info.append_uint(source_port).append(" > ").append_uint(destination_port);
  return AttachPayload(d, r, start + 8, length);
}

}  // namespace lumacap
