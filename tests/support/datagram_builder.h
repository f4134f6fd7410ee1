#pragma once

// Crafts IPv4 and IPv6 datagrams byte by byte for every test suite, the benchmarks and
// the fuzz seeds. Every field can be set to a value a well-behaved sender
// would never use (a header length below 5, a Total Length that disagrees
// with the bytes), because those are the datagrams worth feeding the decoders.
//
// Names: a ...Message or ...Segment is the transport header and its payload;
// a ...Datagram is a whole IPv4 datagram, from its IPv4 header on; a
// ...Header is one IPv6 extension header, to be followed by what it names.
// Header-only and free of libpcap, so the engine's tests and benchmark use it too.

#include <arpa/inet.h>

#include <algorithm>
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

struct Ipv6Fields {
  std::string source = "2001:db8::1";
  std::string destination = "2001:db8::2";
  // Payload Length as written (its low 16 bits); by default the real size.
  std::optional<std::uint32_t> payload_length = std::nullopt;
};

// An IPv6 header (version 6, hop limit 64) followed by `body`, which starts
// with the header `next_header` names (an extension header or the upper
// layer's).
inline Bytes Ipv6(std::uint8_t next_header, const Bytes& body, const Ipv6Fields& f = {}) {
  Bytes b(40, 0);
  b[0] = 0x60;
  PutBe16(b, 4, f.payload_length.value_or(static_cast<std::uint32_t>(body.size())));
  b[6] = next_header;
  b[7] = 64;
  inet_pton(AF_INET6, f.source.c_str(), &b[8]);
  inet_pton(AF_INET6, f.destination.c_str(), &b[24]);
  return Concat(std::move(b), body);
}

// A Hop-by-Hop (0) or Destination Options (60) header holding `options`,
// padded with PadN (or Pad1) to a multiple of 8 bytes.
inline Bytes OptionsHeader(std::uint8_t next_header, const Bytes& options = {}) {
  Bytes b = Concat({next_header, 0}, options);
  const std::size_t pad = (8 - b.size() % 8) % 8;
  if (pad == 1) b.push_back(0);
  if (pad >= 2)
    b = Concat(Concat(std::move(b), {1, static_cast<std::uint8_t>(pad - 2)}), Bytes(pad - 2, 0));
  b[1] = static_cast<std::uint8_t>(b.size() / 8 - 1);
  return b;
}

// The Jumbo Payload option: the datagram's length after the IPv6 header.
inline Bytes JumboOption(std::uint32_t length) {
  Bytes b = {0xC2, 4, 0, 0, 0, 0};
  PutBe32(b, 2, length);
  return b;
}

// A Routing header of type 2 with one address.
inline Bytes RoutingHeader(std::uint8_t next_header) {
  Bytes b = {next_header, 2, 2, 1, 0, 0, 0, 0};
  return Concat(std::move(b), Pattern(16, 0xA0));
}

// A Fragment header; `offset` counts 8-byte units.
inline Bytes FragmentHeader(std::uint8_t next_header, std::uint16_t offset = 0, bool more = true) {
  Bytes b = {next_header, 0, 0, 0, 0x12, 0x34, 0x56, 0x78};
  PutBe16(b, 2, static_cast<std::uint32_t>(offset << 3) | (more ? 1u : 0u));
  return b;
}

// An Authentication header with an `icv_bytes` integrity value (a multiple
// of 4); its length field counts 4-byte units minus 2.
inline Bytes AuthenticationHeader(std::uint8_t next_header, std::size_t icv_bytes = 12) {
  Bytes b = {next_header, static_cast<std::uint8_t>((12 + icv_bytes) / 4 - 2), 0, 0};
  b = Concat(std::move(b), {0, 0, 0x10, 0x01, 0, 0, 0, 7});  // SPI, sequence
  return Concat(std::move(b), Pattern(icv_bytes, 0xC0));
}

// A name as DNS writes it: each label between the dots (any bytes) after its
// length, then a zero length.
inline Bytes DnsWireName(std::string_view dotted) {
  Bytes b;
  std::size_t from = 0;
  while (from < dotted.size()) {
    const std::size_t dot = std::min(dotted.find('.', from), dotted.size());
    b.push_back(static_cast<std::uint8_t>(dot - from));
    b.insert(b.end(), dotted.begin() + static_cast<std::ptrdiff_t>(from),
             dotted.begin() + static_cast<std::ptrdiff_t>(dot));
    from = dot + 1;
  }
  b.push_back(0);
  return b;
}

// A DNS response (a UDP payload) to the question for `name` of type A,
// answering it with `address`.
inline Bytes DnsAnswerMessage(std::string_view name, const std::string& address) {
  Bytes b = Concat({0x12, 0x34, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}, DnsWireName(name));
  b.insert(b.end(), {0, 1, 0, 1});              // type A, class IN
  b.insert(b.end(), {0xC0, 12, 0, 1, 0, 1});    // the question's name, A, IN
  b.insert(b.end(), {0, 0, 0x0E, 0x10, 0, 4});  // TTL 3600, 4 bytes
  const std::uint32_t ip = inet_addr(address.c_str());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&ip);
  b.insert(b.end(), bytes, bytes + 4);
  return b;
}

inline Bytes TcpDatagram(const TcpFields& t, const Bytes& payload = {}, const Ipv4Fields& ip = {}) {
  return Ipv4(6, TcpSegment(t, payload), ip);
}

inline Bytes UdpIpDatagram(std::uint16_t sport, std::uint16_t dport, const Bytes& payload = {},
                           const Ipv4Fields& ip = {}) {
  return Ipv4(17, UdpMessage(sport, dport, payload), ip);
}

}  // namespace lumacap::fixtures
