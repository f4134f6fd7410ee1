/*
 * Builds the address and conversation values used to count traffic. MakeConversationKey orders a
 * datagram's two ends by address, then by port, so both directions of one exchange give the same
 * key, and it reports which way the datagram went.
 */
#include "core/stats/traffic_key.h"

namespace lumacap {

IpAddress MakeIpAddress(IpVersion version, const std::uint8_t* address) {
  IpAddress out;
  out.version = version == IpVersion::V4 ? 4 : 6;
  // Only 4 bytes are copied for IPv4. The rest stay zero, so equal addresses compare and hash
  // alike.
  std::memcpy(out.bytes.data(), address, out.Size());
  return out;
}

IpAddress ConversationKey::A() const {
  IpAddress out;
  out.bytes = a;
  out.version = version;
  return out;
}

IpAddress ConversationKey::B() const {
  IpAddress out;
  out.bytes = b;
  out.version = version;
  return out;
}

namespace {

std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  // Byte-swapped so that, on a little-endian host, the numbers compare as the bytes do in order.
  return __builtin_bswap64(v);
}

std::uint32_t Load32(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

// The order of two addresses as their bytes compare: -1, 0 or 1.
int Order(IpVersion version, const std::uint8_t* x, const std::uint8_t* y) {
  if (version == IpVersion::V4) {
    const std::uint32_t a = Load32(x), b = Load32(y);
    return a < b ? -1 : a > b ? 1 : 0;
  }
  const std::uint64_t a = Load64(x), b = Load64(y);
  if (a != b) return a < b ? -1 : 1;
  const std::uint64_t c = Load64(x + 8), d = Load64(y + 8);
  return c < d ? -1 : c > d ? 1 : 0;
}

}  // namespace

ConversationKey MakeConversationKey(const FlowView& flow, bool& forward) {
  ConversationKey key;
  const bool v4 = flow.version == IpVersion::V4;
  key.version = v4 ? 4 : 6;
  key.protocol = flow.protocol;
  key.has_ports = flow.has_ports ? 1 : 0;
  const int order = Order(flow.version, flow.source, flow.destination);
  forward =
      order < 0 || (order == 0 && (!flow.has_ports || flow.source_port <= flow.destination_port));
  const std::uint8_t* a = forward ? flow.source : flow.destination;
  const std::uint8_t* b = forward ? flow.destination : flow.source;
  if (v4) {
    std::memcpy(key.a.data(), a, 4);
    std::memcpy(key.b.data(), b, 4);
  } else {
    std::memcpy(key.a.data(), a, 16);
    std::memcpy(key.b.data(), b, 16);
  }
  // Without ports both stay 0, because equality and the hash read all 40 bytes of the key.
  if (flow.has_ports) {
    key.port_a = forward ? flow.source_port : flow.destination_port;
    key.port_b = forward ? flow.destination_port : flow.source_port;
  }
  return key;
}

}  // namespace lumacap
