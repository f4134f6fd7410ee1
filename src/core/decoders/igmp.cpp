/*
 * Decodes an IGMP message into the record: its type in hexadecimal with a name from the table, the
 * maximum response code of a membership query, and as payload whatever follows the message's first
 * 4 bytes.
 */
#include <string_view>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"
#include "core/decoders/value_text.h"

namespace lumacap {

namespace {

constexpr ValueText kIgmpTypes[] = {
    {0x11, " (membership query)"},
    {0x12, " (version 1 membership report)"},
    {0x13, " (DVMRP)"},
    {0x14, " (PIMv1)"},
    {0x15, " (Cisco trace messages)"},
    {0x16, " (version 2 membership report)"},
    {0x17, " (version 2 leave group)"},
    {0x1E, " (multicast traceroute response)"},
    {0x1F, " (multicast traceroute)"},
    {0x22, " (version 3 membership report)"},
    {0x24, " (multicast router advertisement)"},
    {0x25, " (multicast router solicitation)"},
    {0x26, " (multicast router termination)"},
};

}  // namespace

DecodeResult DecodeIGMP(const Datagram& d, const FilterSettings&, RecordBuilder& r) {
  const std::size_t start = d.header_length;
  // Only the type and the byte after it are read, so two received bytes are enough.
  if (!d.Has(start, 2)) return DecodeResult::Malformed;
  const std::uint8_t type = read_u8(d.bytes, start);

  r.Info.append("Type=0x").append_hex2(type);
  r.Info.append(TextOf(kIgmpTypes, type));
  if (type == 0x11) r.Info.append(" MaxRespCode=").append_uint(read_u8(d.bytes, start + 1));

  // Example: Total Length 36 with a 20-byte header gives 36 - 20 - 4 = 12 payload bytes from
  // offset 24. Under 4 message bytes makes it negative, so AttachPayload reports Malformed.
  const std::int64_t length = std::int64_t{d.total_length} - static_cast<std::int64_t>(start) - 4;
  return AttachPayload(d, r, start + 4, length);
}

}  // namespace lumacap
