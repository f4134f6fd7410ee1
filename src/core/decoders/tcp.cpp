/*
 * Decodes the TCP header that follows the IP header. It checks that the 20 fixed bytes are there
 * and applies the TCP port filter. It then writes the ports, flag names, sequence and
 * acknowledgement numbers and window into Info, and hands the bytes after the header's data offset
 * to AttachPayload.
 */
#include <string_view>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"

namespace lumacap {

namespace {
// Flag names from the lowest bit to the highest.
constexpr std::string_view kTcpFlags[8] = {"FIN, ", "SYN, ", "RST, ", "PSH, ",
                                           "ACK, ", "URG, ", "ECN, ", "CWR, "};
constexpr std::size_t kTcpHeader = 20;
}  // namespace

DecodeResult DecodeTCP(const Datagram& d, const FilterSettings& f, RecordBuilder& r) {
  const std::size_t start = d.header_length;
  if (!d.Has(start, kTcpHeader)) return DecodeResult::Malformed;
  const std::uint16_t source_port = read_be16(d.bytes, start);
  const std::uint16_t destination_port = read_be16(d.bytes, start + 2);
  if (!PortFilterPasses(f.TCPPortEnabled, f.TCPPortExclude, f.TCPPort, source_port,
                        destination_port)) {
    return DecodeResult::Reject;
  }

  // A data offset below 5 is taken as it stands: the payload then starts
  // inside the TCP header, as the header says.
  const std::size_t data_offset = static_cast<std::size_t>(read_u8(d.bytes, start + 12) >> 4) * 4;
  // Signed arithmetic, so that a header longer than the datagram gives a negative length, refused
  // as malformed, and not a wrapped size. For example, a Total Length of 60 with a 20-byte IP
  // header and a data offset of 20 leaves 20 payload bytes.
  const std::int64_t length = std::int64_t{d.total_length} - static_cast<std::int64_t>(start) -
                              static_cast<std::int64_t>(data_offset);
  if (length < 0) return DecodeResult::Malformed;

  const std::uint8_t flags = read_u8(d.bytes, start + 13);
  r.Info.append_uint(source_port).append(" > ").append_uint(destination_port).append(" [");
  const std::size_t before_flags = r.Info.size();
  for (int bit = 0; bit < 8; ++bit) {
    if (flags & (1u << bit)) r.Info.append(kTcpFlags[bit]);
  }
  // Each name carries a trailing ", ", and chop(2) takes off the last one. Flags 0x12 set bits 1
  // and 4 and give "SYN, ACK"; no flags give "[]".
  if (r.Info.size() != before_flags) r.Info.chop(2);
  r.Info.append("] Seq=")
      .append_uint(read_be32(d.bytes, start + 4))
      .append(" Ack=")
      .append_uint(read_be32(d.bytes, start + 8))
      .append(" Window=")
      .append_uint(read_be16(d.bytes, start + 14));
  return AttachPayload(d, r, start + data_offset, length);
}

}  // namespace lumacap
