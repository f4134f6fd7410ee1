#pragma once

// Link-layer frames around IPv4 and IPv6 datagrams, as a capture of each link
// type we read holds them, and frames of other protocols that must be skipped.

#include <cstdint>
#include <vector>

#include "support/datagram_builder.h"

namespace lumacap::fixtures {

struct VlanTag {
  std::uint16_t tpid = 0x8100;  // 802.1Q; 0x88A8 for an 802.1ad outer tag
  std::uint16_t id = 0;
};

// Destination 00:01:02:03:04:05, source 06:07:08:09:0a:0b, the tags, the
// EtherType, then `payload`.
Bytes EthernetFrame(const Bytes& payload, std::uint16_t ether_type = 0x0800,
                    const std::vector<VlanTag>& tags = {});
// Linux cooked captures, as received from an Ethernet address.
Bytes CookedV1Frame(const Bytes& payload, std::uint16_t protocol = 0x0800);
Bytes CookedV2Frame(const Bytes& payload, std::uint16_t protocol = 0x0800);
// The BSD loopback header: the address family in the byte order of the host
// that wrote it (a little-endian one for DLT_NULL, network order for DLT_LOOP).
Bytes NullFrame(const Bytes& payload, std::uint32_t family = 2, bool little_endian = true);

// The datagram behind the link header of `link_type` (a DLT_ value), which
// declares the version of the datagram's first nibble: IPv6 for 6, else IPv4.
// vlan_tags: that many tags for Ethernet, an 802.1ad one first when there
// are several, with ids 100, 101, ...
Bytes Frame(int link_type, const Bytes& datagram, int vlan_tags = 0);
// A frame of neither IPv4 nor IPv6: ARP on Ethernet and the cooked links,
// other address families on loopback/null, a version nibble of 5 on raw IP.
// None for the link types that carry one IP version only.
Bytes NonIPv4Frame(int link_type);

}  // namespace lumacap::fixtures
