#pragma once

#include "core/decoders/datagram.h"
#include "core/filter_settings.h"
#include "core/packet_record.h"

namespace lumacap {

// One decoder a protocol, one signature: each writes Info and the payload of
// the record under construction. They read only bytes the datagram holds.
DecodeResult DecodeICMP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeIGMP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeTCP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);
DecodeResult DecodeUDP(const Datagram& d, const FilterSettings& f, RecordBuilder& r);

}  // namespace lumacap
