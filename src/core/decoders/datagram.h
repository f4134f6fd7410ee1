#pragma once

#include <cstddef>
#include <cstdint>

#include "core/packet_record.h"

namespace lumacap {

// No valid IPv4 header is shorter than this.
inline constexpr std::size_t kMinIPv4Header = 20;
// The fixed IPv6 header; extension headers follow it.
inline constexpr std::size_t kIPv6Header = 40;

// One received datagram as the decoders see it. The header step has checked
// that the IP header (header_length bytes: IPv4 at least 20, IPv6 40 plus its
// extension headers) was received whole.
struct Datagram {
  const std::uint8_t* bytes = nullptr;
  std::size_t captured = 0;  // bytes received, from the IP header on
  // Where the upper-layer header starts: IHL x 4, or past the IPv6 extension
  // headers.
  std::size_t header_length = 0;
  // The whole datagram's length as its headers state it. Wider than any
  // IPv4 Total Length: an IPv6 jumbogram states up to 4 GiB + 40.
  std::int64_t total_length = 0;
  std::uint8_t protocol = 0;  // IPv4 Protocol, or the upper layer's Next Header
  // An IPv6 fragment other than the first: no upper-layer header follows.
  bool later_fragment = false;

  // Whether `count` bytes from `offset` were received.
  bool Has(std::size_t offset, std::size_t count) const {
    return offset <= captured && count <= captured - offset;
  }
};

enum class DecodeResult : std::uint8_t {
  Store,      // the record is complete and is to be stored
  Reject,     // a filter of this step dropped the datagram
  Malformed,  // the headers contradict each other or were not all received
};

// Attaches the payload that the headers say starts at `offset` (from the IP
// header) and runs `length` bytes, cut to what was actually received.
// A negative length means the headers claim more than the Total Length:
// no payload can be built and the datagram is malformed.
inline DecodeResult AttachPayload(const Datagram& d, RecordBuilder& r, std::size_t offset,
                                  std::int64_t length) {
  if (length < 0) return DecodeResult::Malformed;
  std::size_t available = offset < d.captured ? d.captured - offset : 0;
  std::size_t n =
      static_cast<std::uint64_t>(length) < available ? static_cast<std::size_t>(length) : available;
  r.SetPayload(n != 0 ? d.bytes + offset : nullptr, static_cast<std::int32_t>(n));
  return DecodeResult::Store;
}

}  // namespace lumacap
