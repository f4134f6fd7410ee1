/*
 * Builds the link-layer headers that captures of each link type put in front of test datagrams,
 * writing every multi-byte field big-endian through Append16 and Append32, except the loopback
 * family, whose byte order the caller chooses. Frame reads the IP version from the datagram's
 * first nibble, picks the matching EtherType or address family and hands off to the per-link
 * builder. NonIPv4Frame feeds the same builders a payload that is not IP. Link types without a
 * builder throw std::invalid_argument.
 */
#include "support/link_frames.h"

#include <pcap/dlt.h>

#include <stdexcept>

namespace lumacap::fixtures {

namespace {

// Big-endian, high byte first: 0x0800 becomes 08 00.
void Append16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// High half first, so 2 becomes 00 00 00 02.
void Append32(Bytes& b, std::uint32_t v) {
  Append16(b, static_cast<std::uint16_t>(v >> 16));
  Append16(b, static_cast<std::uint16_t>(v));
}

// The sender's link address as the cooked headers carry it: 6 bytes used of 8.
const Bytes kCookedAddress = {0, 1, 2, 3, 4, 5, 0, 0};

// 28 zero bytes, the length of an ARP message for Ethernet and IPv4; only its length and the
// EtherType matter to the reader.
const Bytes kArp(28, 0);

// An empty datagram counts as IPv4; a first byte of 0x60 shifts to 6 and counts as IPv6.
bool IsIpv6(const Bytes& datagram) { return !datagram.empty() && (datagram[0] >> 4) == 6; }

}  // namespace

Bytes EthernetFrame(const Bytes& payload, std::uint16_t ether_type,
                    const std::vector<VlanTag>& tags) {
  // Destination then source address, six bytes each, before any tags.
  Bytes b = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  // Tags go out in the given order, so the first one is the outermost.
  for (const VlanTag& tag : tags) {
    Append16(b, tag.tpid);
    Append16(b, tag.id);
  }
  Append16(b, ether_type);
  return Concat(std::move(b), payload);
}

// Sixteen header bytes: packet type, address type, address length, the 8-byte address field, then
// the protocol.
Bytes CookedV1Frame(const Bytes& payload, std::uint16_t protocol) {
  Bytes b;
  Append16(b, 0);  // sent to us
  Append16(b, 1);  // ARPHRD_ETHER
  Append16(b, 6);  // address length
  b = Concat(std::move(b), kCookedAddress);
  Append16(b, protocol);
  return Concat(std::move(b), payload);
}

// Twenty header bytes, protocol first, unlike version 1.
Bytes CookedV2Frame(const Bytes& payload, std::uint16_t protocol) {
  Bytes b;
  Append16(b, protocol);
  Append16(b, 0);  // reserved
  Append32(b, 2);  // interface index
  Append16(b, 1);  // ARPHRD_ETHER
  b.push_back(0);  // sent to us
  b.push_back(6);  // address length
  b = Concat(std::move(b), kCookedAddress);
  return Concat(std::move(b), payload);
}

// Family 2 little-endian uses shifts 0, 8, 16, 24 and gives 02 00 00 00; big-endian gives 00 00 00
// 02.
Bytes NullFrame(const Bytes& payload, std::uint32_t family, bool little_endian) {
  Bytes b(4);
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t shift = 8 * (little_endian ? i : 3 - i);
    b[i] = static_cast<std::uint8_t>(family >> shift);
  }
  return Concat(std::move(b), payload);
}

Bytes Frame(int link_type, const Bytes& datagram, int vlan_tags) {
  const bool v6 = IsIpv6(datagram);
  const std::uint16_t ether_type = v6 ? 0x86DD : 0x0800;
  switch (link_type) {
    case DLT_EN10MB: {
      std::vector<VlanTag> tags;
      for (int i = 0; i < vlan_tags; ++i) {
        // With two tags this gives {0x88A8, 100} then {0x8100, 101}; with one tag, {0x8100, 100}.
        tags.push_back({static_cast<std::uint16_t>(i == 0 && vlan_tags > 1 ? 0x88A8 : 0x8100),
                        static_cast<std::uint16_t>(100 + i)});
      }
      return EthernetFrame(datagram, ether_type, tags);
    }
    case DLT_LINUX_SLL:
      return CookedV1Frame(datagram, ether_type);
    case DLT_LINUX_SLL2:
      return CookedV2Frame(datagram, ether_type);
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      // These links have no header, so the datagram comes back unchanged.
      return datagram;
    case DLT_NULL:
      // As a little-endian host wrote it: AF_INET, or Linux's AF_INET6.
      return NullFrame(datagram, v6 ? 10 : 2);
    case DLT_LOOP:
      // AF_INET6 as OpenBSD numbers it.
      return NullFrame(datagram, v6 ? 24 : 2, false);
    default:
      throw std::invalid_argument("link type without a test frame");
  }
}

// The single-version links DLT_IPV4 and DLT_IPV6 reach the default branch and throw.
Bytes NonIPv4Frame(int link_type) {
  switch (link_type) {
    case DLT_EN10MB:
      return EthernetFrame(kArp, 0x0806);
    case DLT_LINUX_SLL:
      return CookedV1Frame(kArp, 0x0806);
    case DLT_LINUX_SLL2:
      return CookedV2Frame(kArp, 0x0806);
    case DLT_RAW: {
      Bytes other(20, 0);
      other[0] = 0x55;  // neither version 4 nor 6
      return other;
    }
    case DLT_NULL:
      return NullFrame(Bytes(20, 0), 7);  // AF_ISO on the BSDs
    case DLT_LOOP:
      return NullFrame(Bytes(20, 0), 16, false);  // AF_APPLETALK on OpenBSD
    default:
      throw std::invalid_argument("link type without a test frame");
  }
}

}  // namespace lumacap::fixtures
