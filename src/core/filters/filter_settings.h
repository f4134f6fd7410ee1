#pragma once

#include <cstdint>

namespace lumacap {

// The capture filters. One record, owned by the main window (or the terminal
// front end); the capture thread reads it without a lock, which is safe because
// nothing changes it while a capture runs.
struct FilterSettings {
  bool ProtocolICMP = true;
  bool ProtocolIGMP = true;
  bool ProtocolTCP = true;
  bool ProtocolUDP = true;
  bool ProtocolOther = true;
  bool IPAddressEnabled = false;
  bool IPAddressExclude = false;
  std::uint32_t IPAddress = 0;  // as inet_addr() returns it: header byte order
  bool TCPPortEnabled = false;
  bool TCPPortExclude = false;
  std::uint16_t TCPPort = 0;  // host order
  bool UDPPortEnabled = false;
  bool UDPPortExclude = false;
  std::uint16_t UDPPort = 0;  // host order

  friend bool operator==(const FilterSettings&, const FilterSettings&) = default;
};

// The filter rules, each stated once. "Passes" means the datagram is kept.
// Which protocol switch governs a protocol number is the protocol table's
// fact (core/decoders/protocol_table.h).

// Source and destination are header words as they stand (network order).
bool IPAddressFilterPasses(const FilterSettings& f, std::uint32_t source,
                           std::uint32_t destination);

// The address filter holds an IPv4 address, which no IPv6 datagram carries:
// an include filter keeps none of them, an exclude filter drops none.
bool IPAddressFilterPassesIPv6(const FilterSettings& f);

// One rule for both port filters; ports in host order.
bool PortFilterPasses(bool enabled, bool exclude, std::uint16_t port, std::uint16_t source_port,
                      std::uint16_t destination_port);

// The same rule for a datagram that carries no ports (an IPv6 fragment other
// than the first): nothing matches.
bool PortFilterPassesWithoutPorts(bool enabled, bool exclude);

}  // namespace lumacap
