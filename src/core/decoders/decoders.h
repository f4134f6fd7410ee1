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

// The IPv6 header step: the address filter (an IPv4 address: see
// IPAddressFilterPassesIPv6), then the fixed header and the walk over the
// extension headers to the upper layer. Malformed when a header was not
// received whole or the lengths contradict each other (extension headers past
// the stated length, a bad jumbogram).
DecodeResult DecodeIPv6Header(const std::uint8_t* bytes, std::size_t captured,
                              const FilterSettings& f, Datagram& d);

// Length (the stated length, held at the column's maximum), Source and
// Destination of an IPv6 datagram.
void WriteIPv6Columns(const Datagram& d, RecordBuilder& r);

// The row of an IPv6 fragment other than the first: its Next Header names the
// protocol, but no upper-layer header and no ports follow, so Info and the
// payload stay empty and a port filter sees a datagram without ports.
DecodeResult DecodeLaterFragment(const Datagram& d, const FilterSettings& f, RecordBuilder& r);

// One decoder a protocol, one signature: each writes Info and the payload of
// the record under construction. They read only bytes the datagram holds.
// The protocol table (protocol_table.h) says which runs for which number.
DecodeResult DecodeICMP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeICMPv6(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeIGMP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeTCP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeUDP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);

}  // namespace lumacap
