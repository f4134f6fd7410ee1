#pragma once

#include <cstddef>
#include <cstdint>

#include "core/decoders/datagram.h"
#include "core/filters/filter_settings.h"
#include "core/packet_record.h"

namespace lumacap {

// The IPv4 header step, run on every datagram before its protocol's decoder.
// Applies the address filter (Reject) on the two address words before any
// other work, then fills `d`; Malformed when fewer than 20 bytes were
// received, or the header is shorter than 20 bytes or was not received whole.
DecodeResult DecodeIPv4Header(const std::uint8_t* bytes, std::size_t captured,
                              const FilterSettings& f, Datagram& d);

// The columns every stored row takes from its IPv4 header: Length, Source
// and Destination. Only rows that will be stored pay for the texts.
void WriteIPv4Columns(const Datagram& d, RecordBuilder& r);

// One decoder a protocol, one signature: each writes Info and the payload of
// the record under construction. They read only bytes the datagram holds.
// The protocol table (protocol_table.h) says which runs for which number.
DecodeResult DecodeICMP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeIGMP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeTCP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeUDP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);

}  // namespace lumacap
