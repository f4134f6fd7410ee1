#pragma once

// Crafts IPv4 datagrams byte by byte for every test suite, the benchmarks and
// the fuzz seeds. Every field can be set to a value a well-behaved sender
// would never use (a header length below 5, a Total Length that disagrees
// with the bytes), because those are the datagrams worth feeding the decoders.
//
// Names: a ...Message or ...Segment is the transport header and its payload;
// a ...Datagram is a whole IPv4 datagram, from its IPv4 header on.
// Header-only and free of libpcap, so the engine's tests and benchmark use it too.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumacap::fixtures {

using Bytes = std::vector<std::uint8_t>;

inline void PutBe16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

inline void PutBe32(Bytes& b, std::size_t at, std::uint32_t v) {
  PutBe16(b, at, v >> 16);
  PutBe16(b, at + 2, v & 0xFFFF);
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// n bytes counting up from `first`, so a payload's origin is easy to check.
inline Bytes Pattern(std::size_t n, std::uint8_t first = 0x41) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
  return b;
}

inline Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct Ipv4Fields {
  std::string source = "10.0.0.1";
  std::string destination = "10.0.0.2";
  // The header length field in 32-bit words. The header always occupies at
  // least 20 bytes (the addresses live there), so a field below 5 describes
  // a header shorter than the bytes actually written.
  int ihl = 5;
  // Total Length as written into the header; by default the real size.
  std::optional<std::uint32_t> total_length = std::nullopt;
};

// An IPv4 header (version 4, TTL 64, no checksum) followed by `body`.
inline Bytes Ipv4(std::uint8_t protocol, const Bytes& body, const Ipv4Fields& f = {}) {
  const std::size_t header = static_cast<std::size_t>(f.ihl < 5 ? 5 : f.ihl) * 4;
  Bytes b(header, 0);
  b[0] = static_cast<std::uint8_t>(0x40 | (f.ihl & 0x0F));
  PutBe16(b, 2, f.total_length.value_or(static_cast<std::uint32_t>(header + body.size())));
  b[8] = 64;
  b[9] = protocol;
  const std::uint32_t src = inet_addr(f.source.c_str());
  const std::uint32_t dst = inet_addr(f.destination.c_str());
  for (int i = 0; i < 4; ++i) {
    b[12 + static_cast<std::size_t>(i)] = reinterpret_cast<const std::uint8_t*>(&src)[i];
    b[16 + static_cast<std::size_t>(i)] = reinterpret_cast<const std::uint8_t*>(&dst)[i];
  }
  for (std::size_t i = 20; i < header; ++i) b[i] = 0x01;  // NOP options
  return Concat(std::move(b), body);
}

struct TcpFields {
  std::uint16_t source_port = 1025;
  std::uint16_t destination_port = 80;
  std::uint32_t seq = 1;
  std::uint32_t ack = 0;
  std::uint8_t flags = 0x10;  // ACK
  std::uint16_t window = 502;
  std::uint16_t checksum = 0xBEEF;  // never checked by the decoders
  // The data offset field in 32-bit words; the header written is always at
  // least 20 bytes, and option words beyond 5 are filled with NOPs.
  int data_offset = 5;
};

inline Bytes TcpSegment(const TcpFields& f, const Bytes& payload = {}) {
  const std::size_t header = static_cast<std::size_t>(f.data_offset < 5 ? 5 : f.data_offset) * 4;
  Bytes b(header, 0);
  PutBe16(b, 0, f.source_port);
  PutBe16(b, 2, f.destination_port);
  PutBe32(b, 4, f.seq);
  PutBe32(b, 8, f.ack);
  b[12] = static_cast<std::uint8_t>((f.data_offset & 0x0F) << 4);
  b[13] = f.flags;
  PutBe16(b, 14, f.window);
  PutBe16(b, 16, f.checksum);
  for (std::size_t i = 20; i < header; ++i) b[i] = 0x01;
  return Concat(std::move(b), payload);
}

struct UdpFields {
  std::uint16_t source_port = 1024;
  std::uint16_t destination_port = 53;
  // The length field as written; by default the real size.
  std::optional<std::uint16_t> length = std::nullopt;
  std::uint16_t checksum = 0xCAFE;  // never checked by the decoders
};

// A UDP header followed by `payload`.
inline Bytes UdpMessage(const UdpFields& f, const Bytes& payload = {}) {
  Bytes b(8, 0);
  PutBe16(b, 0, f.source_port);
  PutBe16(b, 2, f.destination_port);
  PutBe16(b, 4, f.length.value_or(static_cast<std::uint16_t>(8 + payload.size())));
  PutBe16(b, 6, f.checksum);
  return Concat(std::move(b), payload);
}

inline Bytes UdpMessage(std::uint16_t source_port, std::uint16_t destination_port,
                        const Bytes& payload = {}) {
  return UdpMessage({.source_port = source_port, .destination_port = destination_port}, payload);
}

// Type, code, a checksum, then `rest` (identifier and sequence for an echo,
// the unused word and the quoted datagram for an error message, ...).
inline Bytes IcmpMessage(std::uint8_t type, std::uint8_t code, const Bytes& rest = {}) {
  Bytes b = {type, code, 0x12, 0x34};
  return Concat(std::move(b), rest);
}

// An echo message: identifier 0x0001, sequence 0x0002, then the echo data.
inline Bytes IcmpEcho(std::uint8_t type, const Bytes& data) {
  return IcmpMessage(type, 0, Concat({0x00, 0x01, 0x00, 0x02}, data));
}

inline Bytes IgmpMessage(std::uint8_t type, std::uint8_t max_resp,
                         std::initializer_list<std::uint8_t> group = {224, 0, 0, 251},
                         const Bytes& rest = {}) {
  Bytes b = {type, max_resp, 0xAB, 0xCD};
  b.insert(b.end(), group.begin(), group.end());
  return Concat(std::move(b), rest);
}

inline Bytes TcpDatagram(const TcpFields& t, const Bytes& payload = {}, const Ipv4Fields& ip = {}) {
  return Ipv4(6, TcpSegment(t, payload), ip);
}

inline Bytes UdpIpDatagram(std::uint16_t sport, std::uint16_t dport, const Bytes& payload = {},
                           const Ipv4Fields& ip = {}) {
  return Ipv4(17, UdpMessage(sport, dport, payload), ip);
}

}  // namespace lumacap::fixtures
