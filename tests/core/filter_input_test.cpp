/*
 * Checks the text parsers and port tables behind filter input by running each one over a table of
 * inputs and expected results. Addresses must follow inet_addr, with its shortened, octal and
 * hexadecimal forms, and must refuse all ones. Ports are read up to the first blank, and 32-bit
 * integers accept only decimal and hexadecimal. Each built-in port list item must parse back to
 * its own port, and a stored port shows as its item's text or else as the bare number.
 */
#include "core/filters/filter_input.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumacap {
namespace {

// Header byte order: the first octet of the dotted form first in memory.
std::uint32_t Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  // htonl turns the host-order value into header order on any host, so Address(10, 0, 0, 1) puts
  // 10 in the first byte in memory whatever the host's own byte order.
  return htonl((std::uint32_t{a} << 24) | (std::uint32_t{b} << 16) | (std::uint32_t{c} << 8) | d);
}

TEST(FilterInput, AddressesFollowInetAddrAndRefuseAllOnes) {
  const struct {
    std::string text;
    std::optional<std::uint32_t> address;
  } cases[] = {
      {"0.0.0.0", Address(0, 0, 0, 0)},
      {"192.168.1.10", Address(192, 168, 1, 10)},
      {"10.1", Address(10, 0, 0, 1)},      // shortened form
      {"010.0.0.1", Address(8, 0, 0, 1)},  // a leading 0 reads octal
      {"0x7f.1", Address(127, 0, 0, 1)},   // hexadecimal part
      {"3232235786", Address(192, 168, 1, 10)},
      {"255.255.255.255", std::nullopt},  // the same bits as "no address"
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1.2.3.256", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {"09.1.1.1", std::nullopt},  // 9 is no octal digit
      {std::string("1.2.3.4\0junk", 12), std::nullopt},
  };
  // 3232235786 is 192*2^24 + 168*2^16 + 1*2^8 + 10, the whole address written as one number. The
  // case with the NUL byte is built with an explicit length of 12, so the bytes after the NUL
  // reach the parser and must make it fail.
  for (const auto& c : cases) EXPECT_EQ(ParseFilterAddress(c.text), c.address) << c.text;

  EXPECT_EQ(FilterAddressText(Address(0, 0, 0, 0)), "0.0.0.0");
  EXPECT_EQ(FilterAddressText(*ParseFilterAddress("10.1")), "10.0.0.1");
  // All ones is refused when parsing but still formatted, so reading and writing are not inverses
  // at that one value.
  EXPECT_EQ(FilterAddressText(0xFFFFFFFFu), "255.255.255.255");
}

TEST(FilterInput, PortsAreCutAtTheFirstBlankAndRangeChecked) {
  const struct {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"0", 0},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"80 (HTTP)", 80},
      {"445 (MICROSOFT-DS)", 445},
      {"33434 (TRACEROUTE)", 33434},
      {"0x50", 80},
      {"+80", 80},
      {"-0", 0},
      {" 80", 80},
      {"  80 (HTTP)", 80},
      {"80x", std::nullopt},
      {"abc", std::nullopt},
      {"(HTTP) 80", std::nullopt},
      {"4294967376", std::nullopt},  // 2^32 + 80 must not wrap to 80
  };
  // Leading blanks are skipped and everything from the first blank after the number is dropped, so
  // a list item such as 445 (MICROSOFT-DS) reads back as its port. Hex and a sign are accepted,
  // but the value must lie in 0 to 65535 without wrapping.
  for (const auto& c : cases) EXPECT_EQ(ParseFilterPort(c.text), c.port) << c.text;
}

TEST(FilterInput, Int32ReadsDecimalAndHexWithinRange) {
  const struct {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"0x7FFFFFFF", 2147483647},
      {"0X1f", 31},
      {"-0x80000000", INT32_MIN},
      {"0x80000000", std::nullopt},
      {"007", 7},  // decimal, not octal
      {"0x", std::nullopt},
      {"0x1G", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"12 ", std::nullopt},
      {" \t12", 12},
      {"99999999999999999999999", std::nullopt},
  };
  // Unlike the address parser, a leading 0 here stays decimal; unlike the port parser, a trailing
  // blank makes the text invalid even though leading blanks are skipped.
  for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << c.text;
}

TEST(FilterInput, PortListsHoldTheirItemsInOrder) {
  auto joined = [](std::span<const PortListItem> list) {
    std::string all;
    for (const PortListItem& item : list) {
      all += std::string(item.text) + "|";
      // Every item reads back as its own port.
      EXPECT_EQ(ParseFilterPort(item.text), item.port) << item.text;
    }
    return all;
  };
  EXPECT_EQ(joined(TcpPortList()),
            "7 (ECHO)|19 (CHARGEN)|20 (FTP-DATA)|21 (FTP-CONTROL)|22 (SSH)|23 (TELNET)|"
            "25 (SMTP)|53 (DOMAIN)|79 (FINGER)|80 (HTTP)|110 (POP3)|111 (SUNRPC)|119 (NNTP)|"
            "139 (NETBIOS-SSN)|143 (IMAP)|179 (BGP)|389 (LDAP)|443 (HTTPS-SSL)|"
            "445 (MICROSOFT-DS)|1080 (SOCKS)|");
  EXPECT_EQ(joined(UdpPortList()),
            "7 (ECHO)|19 (CHARGEN)|37 (TIME)|53 (DOMAIN)|67 (DHCP-BOOTPS)|68 (DHCP-BOOTPC)|"
            "69 (TFTP)|137 (NETBIOS-NS)|138 (NETBIOS-DGM)|161 (SNMP)|162 (SNMP-TRAP)|"
            "500 (ISAKMP)|514 (SYSLOG)|520 (RIP)|33434 (TRACEROUTE)|");
}

TEST(FilterInput, StoredPortShowsAsItsListItemElseTheNumber) {
  const struct {
    std::uint16_t port;
    bool tcp;
    const char* shown;
  } cases[] = {
      {80, true, "80 (HTTP)"},
      {8080, true, "8080"},
      {8, true, "8"},
      {2, true, "2"},
      {110, true, "110 (POP3)"},
      {11, true, "11"},
      {1080, true, "1080 (SOCKS)"},
      {10, true, "10"},
      {0, true, "0"},
      {65535, true, "65535"},
      {33434, false, "33434 (TRACEROUTE)"},
      {33434, true, "33434"},
      {37, false, "37 (TIME)"},
      {37, true, "37"},
      {443, false, "443"},
  };
  for (const auto& c : cases) {
    // Numbers that begin a listed item's text, such as 8 before 80 (HTTP) or 11 before 110 (POP3),
    // still show as bare numbers, and 33434 and 37 show their names only under UDP.
    EXPECT_EQ(PortDisplayText(c.port, c.tcp), c.shown) << c.port << (c.tcp ? " tcp" : " udp");
  }
}

}  // namespace
}  // namespace lumacap
