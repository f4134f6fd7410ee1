#include "capture/link_layer.h"

#include <pcap/dlt.h>

#include "core/byte_reader.h"

namespace lumacap {

namespace {

constexpr std::uint16_t kEtherTypeIPv4 = 0x0800;
constexpr std::uint16_t kEtherTypeIPv6 = 0x86DD;
constexpr std::size_t kEthernetHeader = 14;
constexpr std::size_t kVlanTag = 4;
constexpr std::size_t kCookedV1Header = 16;
constexpr std::size_t kCookedV2Header = 20;
constexpr std::size_t kNullHeader = 4;

// LINKTYPE_IPV4 and LINKTYPE_IPV6 in capture files; older libpcap headers
// lack the DLT names.
#ifdef DLT_IPV4
constexpr int kLinkIPv4 = DLT_IPV4;
#else
constexpr int kLinkIPv4 = 228;
#endif
#ifdef DLT_IPV6
constexpr int kLinkIPv6 = DLT_IPV6;
#else
constexpr int kLinkIPv6 = 229;
#endif

bool IsVlanTag(std::uint16_t ether_type) {
  // 802.1Q, 802.1ad, and the pre-standard QinQ type still seen on switches.
  return ether_type == 0x8100 || ether_type == 0x88A8 || ether_type == 0x9100;
}

std::optional<IpVersion> FromEtherType(std::uint16_t type) {
  if (type == kEtherTypeIPv4) return IpVersion::V4;
  if (type == kEtherTypeIPv6) return IpVersion::V6;
  return std::nullopt;
}

// The address family of a loopback/null header. The value of AF_INET6 differs
// between the systems that write these captures (24 on NetBSD and OpenBSD,
// 28 on FreeBSD and DragonFly, 30 on macOS, 10 on Linux); AF_INET is 2
// everywhere.
std::optional<IpVersion> FromFamily(std::uint32_t family) {
  switch (family) {
    case 2:
      return IpVersion::V4;
    case 10:
    case 24:
    case 28:
    case 30:
      return IpVersion::V6;
    default:
      return std::nullopt;
  }
}

std::optional<LinkPayload> From(std::size_t captured, std::size_t offset, IpVersion version) {
  if (offset > captured) return std::nullopt;
  return LinkPayload{offset, captured - offset, version};
}

// `type_at` holds an EtherType; VLAN tags (TCI, then the next EtherType) may
// follow it any number of times before the datagram.
std::optional<LinkPayload> AfterEtherType(const std::uint8_t* frame, std::size_t captured,
                                          std::size_t type_at) {
  if (type_at + 2 > captured) return std::nullopt;
  std::uint16_t type = read_be16(frame, type_at);
  std::size_t next = type_at + 2;
  while (IsVlanTag(type)) {
    if (next + kVlanTag > captured) return std::nullopt;
    type = read_be16(frame, next + 2);
    next += kVlanTag;
  }
  const std::optional<IpVersion> version = FromEtherType(type);
  if (!version) return std::nullopt;
  return From(captured, next, *version);
}

}  // namespace

bool LinkTypeSupported(int link_type) {
  switch (link_type) {
    case DLT_EN10MB:
    case DLT_LINUX_SLL:
    case DLT_LINUX_SLL2:
    case DLT_RAW:
    case kLinkIPv4:
    case kLinkIPv6:
    case DLT_NULL:
    case DLT_LOOP:
      return true;
    default:
      return false;
  }
}

std::optional<LinkPayload> FindDatagram(int link_type, const std::uint8_t* frame,
                                        std::size_t captured) noexcept {
  if (frame == nullptr) return std::nullopt;
  switch (link_type) {
    case DLT_EN10MB:
      // Destination and source MAC, then the EtherType.
      return AfterEtherType(frame, captured, kEthernetHeader - 2);
    case DLT_LINUX_SLL:
      // Packet type, ARPHRD type, address length, 8 address bytes, protocol.
      // The "any" device keeps VLAN tags behind the protocol field.
      return AfterEtherType(frame, captured, kCookedV1Header - 2);
    case DLT_LINUX_SLL2: {
      // The protocol comes first; the datagram follows the 20-byte header.
      if (captured < kCookedV2Header) return std::nullopt;
      const std::optional<IpVersion> version = FromEtherType(read_be16(frame, 0));
      if (!version) return std::nullopt;
      return From(captured, kCookedV2Header, *version);
    }
    case DLT_RAW: {
      // Raw IP may be either version; only the version nibble tells.
      if (captured < 1) return std::nullopt;
      const int nibble = frame[0] >> 4;
      if (nibble == 4) return From(captured, 0, IpVersion::V4);
      if (nibble == 6) return From(captured, 0, IpVersion::V6);
      return std::nullopt;
    }
    case kLinkIPv4:
      return From(captured, 0, IpVersion::V4);
    case kLinkIPv6:
      return From(captured, 0, IpVersion::V6);
    case DLT_NULL:
    case DLT_LOOP: {
      // The address family as a 32-bit word, in the byte order of the host
      // that wrote it (null) or in network order (loop); no family we read
      // means something else in the other order, so both are accepted.
      if (captured < kNullHeader) return std::nullopt;
      const std::uint32_t family = read_be32(frame, 0);
      const std::uint32_t swapped =
          (family >> 24) | ((family >> 8) & 0xFF00u) | ((family << 8) & 0xFF0000u) | (family << 24);
      std::optional<IpVersion> version = FromFamily(family);
      if (!version) version = FromFamily(swapped);
      if (!version) return std::nullopt;
      return From(captured, kNullHeader, *version);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace lumacap
