#include "core/stats/traffic_key.h"

namespace lumacap {

IpAddress MakeIpAddress(IpVersion version, const std::uint8_t* address) {
  IpAddress out;
  out.version = version == IpVersion::V4 ? 4 : 6;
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

ConversationKey MakeConversationKey(const FlowView& flow, bool& forward) {
  ConversationKey key;
  const std::size_t size = flow.version == IpVersion::V4 ? 4 : 16;
  key.version = flow.version == IpVersion::V4 ? 4 : 6;
  key.protocol = flow.protocol;
  key.has_ports = flow.has_ports ? 1 : 0;
  const int order = std::memcmp(flow.source, flow.destination, size);
  forward =
      order < 0 || (order == 0 && (!flow.has_ports || flow.source_port <= flow.destination_port));
  const std::uint8_t* a = forward ? flow.source : flow.destination;
  const std::uint8_t* b = forward ? flow.destination : flow.source;
  std::memcpy(key.a.data(), a, size);
  std::memcpy(key.b.data(), b, size);
  if (flow.has_ports) {
    key.port_a = forward ? flow.source_port : flow.destination_port;
    key.port_b = forward ? flow.destination_port : flow.source_port;
  }
  return key;
}

}  // namespace lumacap
