/*
 * Reads and shows the address and port filter fields. ParseInt32 is the number reader that
 * ParseFilterPort builds on. Addresses go through inet_addr and inet_ntop. The two fixed port
 * lists feed both the fields' choices and PortDisplayText's look-up.
 */
#include "core/filters/filter_input.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <cstring>

namespace lumacap {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr std::array<PortListItem, 20> kTcpPorts = {{
    {7, "7 (ECHO)"},
    {19, "19 (CHARGEN)"},
    {20, "20 (FTP-DATA)"},
    {21, "21 (FTP-CONTROL)"},
    {22, "22 (SSH)"},
    {23, "23 (TELNET)"},
    {25, "25 (SMTP)"},
    {53, "53 (DOMAIN)"},
    {79, "79 (FINGER)"},
    {80, "80 (HTTP)"},
    {110, "110 (POP3)"},
    {111, "111 (SUNRPC)"},
    {119, "119 (NNTP)"},
    {139, "139 (NETBIOS-SSN)"},
    {143, "143 (IMAP)"},
    {179, "179 (BGP)"},
    {389, "389 (LDAP)"},
    {443, "443 (HTTPS-SSL)"},
    {445, "445 (MICROSOFT-DS)"},
    {1080, "1080 (SOCKS)"},
}};

constexpr std::array<PortListItem, 15> kUdpPorts = {{
    {7, "7 (ECHO)"},
    {19, "19 (CHARGEN)"},
    {37, "37 (TIME)"},
    {53, "53 (DOMAIN)"},
    {67, "67 (DHCP-BOOTPS)"},
    {68, "68 (DHCP-BOOTPC)"},
    {69, "69 (TFTP)"},
    {137, "137 (NETBIOS-NS)"},
    {138, "138 (NETBIOS-DGM)"},
    {161, "161 (SNMP)"},
    {162, "162 (SNMP-TRAP)"},
    {500, "500 (ISAKMP)"},
    {514, "514 (SYSLOG)"},
    {520, "520 (RIP)"},
    {33434, "33434 (TRACEROUTE)"},
}};

}  // namespace

std::optional<std::int32_t> ParseInt32(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // At least one character must follow "0x". A bare "0x" stays decimal: its "0" is read, and the
  // leftover "x" gets it refused.
  if (text.size() - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // from_chars takes neither a sign nor a prefix here, so what is left must be
  // bare digits; the magnitude is read wide and range-checked with its sign.
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  if (first == last) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(first, last, magnitude, base);
  // A trailing blank or any other leftover character leaves end short of last, and a magnitude
  // beyond 64 bits gives an error; both are refused.
  if (ec != std::errc() || end != last) return std::nullopt;
  if (negative) {
    // The negative bound is one larger. "-0x80000000" reads a magnitude of 2147483648 and gives
    // -2147483648, the lowest int32, while "2147483648" without a sign is refused.
    if (magnitude > std::uint64_t{2147483648u}) return std::nullopt;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
  }
  if (magnitude > std::uint64_t{2147483647u}) return std::nullopt;
  return static_cast<std::int32_t>(magnitude);
}

std::optional<std::uint32_t> ParseFilterAddress(std::string_view text) {
  // inet_addr reads up to a NUL; an embedded one would hide what follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // The copy supplies the terminating NUL that inet_addr needs and a string_view does not carry.
  const std::string terminated(text);
  const in_addr_t address = ::inet_addr(terminated.c_str());
  if (address == INADDR_NONE) return std::nullopt;
  return static_cast<std::uint32_t>(address);
}

std::string FilterAddressText(std::uint32_t address) {
  in_addr in{};
  in.s_addr = address;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &in, text, sizeof text) == nullptr) return "0.0.0.0";
  return text;
}

std::optional<std::uint16_t> ParseFilterPort(std::string_view text) {
  // Leading blanks are skipped before the cut, so a pasted " 80 (HTTP)" reads
  // as 80 like "80 (HTTP)" does.
  std::size_t start = 0;
  while (start < text.size() && IsBlank(text[start])) ++start;
  std::size_t cut = start;
  while (cut < text.size() && !IsBlank(text[cut])) ++cut;
  // Empty or blank-only text gives an empty token, which ParseInt32 refuses. "0x50" gives 80, and
  // "-1" is refused by the range check.
  const std::optional<std::int32_t> value = ParseInt32(text.substr(start, cut - start));
  if (!value || *value < 0 || *value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

std::span<const PortListItem> TcpPortList() { return kTcpPorts; }
std::span<const PortListItem> UdpPortList() { return kUdpPorts; }

std::string PortDisplayText(std::uint16_t port, bool tcp) {
  for (const PortListItem& item : tcp ? TcpPortList() : UdpPortList()) {
    if (item.port == port) return std::string(item.text);
  }
  // Eight bytes hold any port's five digits. A port that is not in the list, such as 8080 for TCP,
  // is shown as its bare number.
  char digits[8];
  const auto res = std::to_chars(digits, digits + sizeof digits, port);
  return std::string(digits, res.ptr);
}

}  // namespace lumacap
