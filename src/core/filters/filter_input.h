#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumacap {

// What the user may type for the address and port filters, checked the same
// way by the Filters dialog's OK button and by the terminal front end.

// A signed 32-bit integer: optional leading blanks, an optional sign, then
// decimal digits or "0x" and hexadecimal digits, and nothing else. Values
// outside the signed 32-bit range are refused, not wrapped.
std::optional<std::int32_t> ParseInt32(std::string_view text);

// An address through the C library's inet_addr rules (one to four parts,
// octal with a leading "0", hexadecimal with "0x"). Refused when inet_addr
// gives INADDR_NONE, which "255.255.255.255" itself also gives. The result is
// in header byte order, as FilterSettings::IPAddress holds it.
std::optional<std::uint32_t> ParseFilterAddress(std::string_view text);

// Dotted-decimal text of an address in header byte order ("10.0.0.1").
std::string FilterAddressText(std::uint32_t address);

// A port as typed or chosen from the list: the text is cut at its first blank
// ("80 (HTTP)" gives "80"), then read by ParseInt32; refused outside 0..65535.
std::optional<std::uint16_t> ParseFilterPort(std::string_view text);

// One item of the fixed port lists: "80 (HTTP)".
struct PortListItem {
  std::uint16_t port;
  std::string_view text;
};

// The fixed lists of the two port fields, in the order they are shown.
std::span<const PortListItem> TcpPortList();
std::span<const PortListItem> UdpPortList();

// How a stored port is shown in its field: the list item with that port, or
// else the plain number ("80 (HTTP)", "8080").
std::string PortDisplayText(std::uint16_t port, bool tcp);

}  // namespace lumacap
