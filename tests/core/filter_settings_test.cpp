/*
 * Checks how a FilterSettings record decides which datagrams the capture pipeline stores. Built
 * IPv4 datagrams are fed through a Harness, and each test compares the outcome, the stored row
 * count and the hand-offs. The address test comes before any header check and matches source or
 * destination exactly. Each protocol flag governs its own protocol numbers, and the Other flag
 * takes every number except 1, 2, 6 and 17. The TCP and UDP port filters act only on their own
 * protocol, and a changed record applies from the next datagram on.
 */
#include "core/filters/filter_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

using namespace fixtures;

// One datagram of each kind the protocol flags govern, between two addresses.
std::vector<Bytes> OneOfEachProtocol(const std::string& source, const std::string& destination) {
  // The order of the returned datagrams (ICMP, IGMP, TCP, UDP, protocol 89) is what the governs
  // indices in the flag table below rely on.
  const Ipv4Fields ip{.source = source, .destination = destination};
  return {Ipv4(1, IcmpEcho(8, Text("ping")), ip), Ipv4(2, IgmpMessage(0x16, 0), ip),
          TcpDatagram({}, Text("tcp"), ip), UdpIpDatagram(1024, 53, Text("udp"), ip),
          Ipv4(89, Pattern(8), ip)};
}

TEST(FilterSettings, DefaultsLetEverythingThrough) {
  const FilterSettings f;
  EXPECT_TRUE(f.ProtocolICMP && f.ProtocolIGMP && f.ProtocolTCP && f.ProtocolUDP &&
              f.ProtocolOther);
  EXPECT_FALSE(f.IPAddressEnabled || f.IPAddressExclude || f.TCPPortEnabled || f.TCPPortExclude ||
               f.UDPPortEnabled || f.UDPPortExclude);
  EXPECT_EQ(f.IPAddress, 0u);
  EXPECT_EQ(f.TCPPort, 0);
  EXPECT_EQ(f.UDPPort, 0);
  for (const Bytes& d : OneOfEachProtocol("10.0.0.1", "10.0.0.2")) EXPECT_TRUE(Decoded(d, f));
}

TEST(FilterSettings, IpAddressFilterMatchesSourceOrDestinationExactly) {
  const struct {
    bool enabled, exclude;
    const char* address;
    const char* source;
    const char* destination;
    bool stored;
  } cases[] = {
      {true, false, "10.0.0.1", "10.0.0.1", "10.0.0.2", true},
      {true, false, "10.0.0.1", "10.0.0.2", "10.0.0.1", true},
      {true, false, "10.0.0.1", "10.0.0.2", "10.0.0.3", false},
      {true, true, "10.0.0.1", "10.0.0.1", "10.0.0.2", false},
      {true, true, "10.0.0.1", "10.0.0.2", "10.0.0.1", false},
      {true, true, "10.0.0.1", "10.0.0.2", "10.0.0.3", true},
      // Off: neither the exclude flag nor the address matter.
      {false, true, "10.0.0.1", "10.0.0.1", "10.0.0.2", true},
      {false, false, "10.0.0.1", "10.0.0.2", "10.0.0.3", true},
      // 0.0.0.0 is an address like any other, not a wildcard.
      {true, false, "0.0.0.0", "0.0.0.0", "255.255.255.255", true},
      {true, false, "0.0.0.0", "10.0.0.2", "10.0.0.3", false},
      {true, true, "0.0.0.0", "0.0.0.0", "255.255.255.255", false},
      {true, true, "0.0.0.0", "10.0.0.2", "10.0.0.3", true},
      // The host talking to itself.
      {true, false, "127.0.0.1", "127.0.0.1", "127.0.0.1", true},
      {true, true, "127.0.0.1", "127.0.0.1", "127.0.0.1", false},
      {true, false, "255.255.255.255", "10.0.0.5", "255.255.255.255", true},
      {true, false, "255.255.255.255", "10.0.0.5", "10.0.0.255", false},
      // Byte order: the octets must not be swapped before comparing.
      {true, false, "1.0.0.10", "10.0.0.1", "10.0.0.2", false},
  };
  for (const auto& c : cases) {
    FilterSettings f;
    f.IPAddressEnabled = c.enabled;
    f.IPAddressExclude = c.exclude;
    // inet_addr yields network byte order, the same order the header carries, so this value is
    // compared with the header's addresses without any conversion.
    f.IPAddress = inet_addr(c.address);
    for (const Bytes& d : OneOfEachProtocol(c.source, c.destination)) {
      SCOPED_TRACE(std::string(c.address) + (c.exclude ? " exclude " : " include ") + c.source +
                   " > " + c.destination + " protocol " + std::to_string(d[9]));
      // A fresh Harness for each datagram keeps Count and hand_offs at 0 or 1, so every datagram
      // is judged on its own.
      Harness h(f);
      EXPECT_EQ(h.Feed(d), c.stored ? PacketOutcome::Stored : PacketOutcome::Filtered);
      EXPECT_EQ(h.Count(), c.stored ? 1 : 0);
      EXPECT_EQ(h.hand_offs.size(), c.stored ? 1u : 0u);
    }
  }
}

TEST(FilterSettings, IpAddressFilterRunsBeforeTheHeaderIsLookedAt) {
  FilterSettings f;
  f.IPAddressEnabled = true;
  f.IPAddress = inet_addr("10.9.9.9");
  // A header length of 0 would make this malformed; the address filter
  // drops it first.
  Harness h(f);
  EXPECT_EQ(h.Feed(Ipv4(6, {}, {.ihl = 0})), PacketOutcome::Filtered);
  // A Filtered outcome and a filtered counter of 1, rather than a malformed result, show that the
  // address test decided before the header length was read.
  EXPECT_EQ(h.pipeline.Counters().filtered, 1u);
}

TEST(FilterSettings, EachProtocolFlagGovernsItsOwnNumbers) {
  const std::vector<Bytes> all = OneOfEachProtocol("10.0.0.1", "10.0.0.2");
  const struct {
    const char* name;
    bool FilterSettings::*flag;
    std::size_t governs;  // index into `all`
  } flags[] = {
      {"ICMP", &FilterSettings::ProtocolICMP, 0},   {"IGMP", &FilterSettings::ProtocolIGMP, 1},
      {"TCP", &FilterSettings::ProtocolTCP, 2},     {"UDP", &FilterSettings::ProtocolUDP, 3},
      {"Other", &FilterSettings::ProtocolOther, 4},
  };
  for (const auto& flag : flags) {
    FilterSettings f;
    // The .* operator binds looser than member access, so this clears, in f, the flag that
    // flag.flag points to.
    f.*flag.flag = false;
    for (std::size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(std::string(flag.name) + " off, protocol " + std::to_string(all[i][9]));
      Harness h(f);
      const bool governed = i == flag.governs;
      EXPECT_EQ(h.Feed(all[i]), governed ? PacketOutcome::Filtered : PacketOutcome::Stored);
      EXPECT_EQ(h.hand_offs.size(), governed ? 0u : 1u);
    }
  }
  // Every number other than 1, 2, 6 and 17 is governed by the Other flag.
  FilterSettings no_other;
  no_other.ProtocolOther = false;
  // These numbers lie next to 1, 2, 6 and 17 and at both ends of the byte. The check with default
  // settings shows each one is stored while Other stays on, so the drop comes from that flag
  // alone.
  for (int protocol : {0, 3, 4, 5, 7, 16, 18, 89, 255}) {
    SCOPED_TRACE(protocol);
    EXPECT_FALSE(Decoded(Ipv4(static_cast<std::uint8_t>(protocol), Pattern(4)), no_other));
    EXPECT_TRUE(Decoded(Ipv4(static_cast<std::uint8_t>(protocol), Pattern(4))));
  }
}

TEST(FilterSettings, NothingIsStoredWithEveryProtocolOff) {
  FilterSettings f;
  f.ProtocolICMP = f.ProtocolIGMP = f.ProtocolTCP = f.ProtocolUDP = f.ProtocolOther = false;
  f.IPAddressEnabled = f.IPAddressExclude = true;  // excludes nothing these datagrams use
  f.IPAddress = inet_addr("192.0.2.1");
  f.TCPPortEnabled = f.UDPPortEnabled = true;
  f.TCPPort = 1025;
  // The UDP include port 1024 matches the UDP datagram's source port, so only its protocol flag
  // can drop that datagram.
  f.UDPPort = 1024;
  // The address filter in exclude mode and both port filters are on as well, yet the protocol
  // flags alone decide.
  for (const Bytes& d : OneOfEachProtocol("10.0.0.1", "10.0.0.2")) EXPECT_FALSE(Decoded(d, f));
}

// One port filter case: set edits a default FilterSettings, and stored says whether datagram must
// end as a stored row or be filtered.
struct PortCase {
  const char* name;
  std::function<void(FilterSettings&)> set;
  Bytes datagram;
  bool stored;
};

// Switches the TCP port filter on for one port and leaves TCPPortExclude untouched, so on a
// default record the filter includes.
void TcpInclude(FilterSettings& f, std::uint16_t port) {
  f.TCPPortEnabled = true;
  f.TCPPort = port;
}
void UdpInclude(FilterSettings& f, std::uint16_t port) {
  f.UDPPortEnabled = true;
  f.UDPPort = port;
}

// A TCP datagram with only its two ports set; every other field comes from the fixture's defaults.
Bytes Tcp(std::uint16_t s, std::uint16_t d) {
  return TcpDatagram({.source_port = s, .destination_port = d});
}
Bytes Udp(std::uint16_t s, std::uint16_t d) { return UdpIpDatagram(s, d); }

TEST(FilterSettings, PortFiltersActOnlyOnTheirOwnProtocol) {
  auto tcp_in_80 = [](FilterSettings& f) { TcpInclude(f, 80); };
  auto tcp_ex_80 = [](FilterSettings& f) {
    TcpInclude(f, 80);
    f.TCPPortExclude = true;
  };
  // Exclude and port are set while TCPPortEnabled stays false; the cases below expect no effect,
  // so the enabled flag alone switches the filter on.
  auto tcp_off = [](FilterSettings& f) {
    f.TCPPortExclude = true;
    f.TCPPort = 80;
  };
  auto udp_in_53 = [](FilterSettings& f) { UdpInclude(f, 53); };
  auto udp_ex_53 = [](FilterSettings& f) {
    UdpInclude(f, 53);
    f.UDPPortExclude = true;
  };
  auto udp_off = [](FilterSettings& f) {
    f.UDPPortExclude = true;
    f.UDPPort = 53;
  };
  const Bytes icmp = Ipv4(1, IcmpEcho(8, {}));
  const Bytes igmp = Ipv4(2, IgmpMessage(0x16, 0));
  const Bytes other = Ipv4(89, Pattern(4));
  // Port 0 matches exactly, like any other port, and is no wildcard. Include means either port may
  // match, exclude means neither may, and a port filter never touches another protocol, even one
  // carrying the same port.
  const PortCase cases[] = {
      {"TCP include 80: from 80", tcp_in_80, Tcp(80, 1025), true},
      {"TCP include 80: to 80", tcp_in_80, Tcp(1025, 80), true},
      {"TCP include 80: neither", tcp_in_80, Tcp(1025, 8080), false},
      {"TCP include 80: UDP unaffected", tcp_in_80, Udp(1025, 8080), true},
      {"TCP include 80: ICMP unaffected", tcp_in_80, icmp, true},
      {"TCP include 80: IGMP unaffected", tcp_in_80, igmp, true},
      {"TCP include 80: other unaffected", tcp_in_80, other, true},
      {"TCP exclude 80: from 80", tcp_ex_80, Tcp(80, 1025), false},
      {"TCP exclude 80: to 80", tcp_ex_80, Tcp(1025, 80), false},
      {"TCP exclude 80: both 80", tcp_ex_80, Tcp(80, 80), false},
      {"TCP exclude 80: neither", tcp_ex_80, Tcp(1025, 8080), true},
      {"TCP exclude 80: UDP with port 80", tcp_ex_80, Udp(80, 80), true},
      {"TCP off with exclude set", tcp_off, Tcp(80, 1025), true},
      {"TCP off with exclude set, other port", tcp_off, Tcp(1025, 8080), true},
      {"TCP include 0: ordinary traffic", [](FilterSettings& f) { TcpInclude(f, 0); },
       Tcp(1025, 80), false},
      {"TCP include 0: port 0", [](FilterSettings& f) { TcpInclude(f, 0); }, Tcp(0, 80), true},
      {"TCP include 0: UDP unaffected", [](FilterSettings& f) { TcpInclude(f, 0); }, Udp(1025, 80),
       true},
      {"TCP include 33434: high port as source", [](FilterSettings& f) { TcpInclude(f, 33434); },
       Tcp(33434, 1), true},
      {"TCP include 33434: high port as destination",
       [](FilterSettings& f) { TcpInclude(f, 33434); }, Tcp(1, 33434), true},
      {"TCP include 33434: next port", [](FilterSettings& f) { TcpInclude(f, 33434); },
       Tcp(1, 33435), false},
      {"TCP include 80 with TCP off",
       [](FilterSettings& f) {
         TcpInclude(f, 80);
         // A protocol flag that is off overrides a matching include port: Tcp(80, 80) matches on
         // both ends and is still filtered.
         f.ProtocolTCP = false;
       },
       Tcp(80, 80), false},
      {"UDP include 53: from 53", udp_in_53, Udp(53, 1024), true},
      {"UDP include 53: to 53", udp_in_53, Udp(1024, 53), true},
      {"UDP include 53: neither", udp_in_53, Udp(1024, 123), false},
      {"UDP include 53: TCP to 53 unaffected", udp_in_53, Tcp(1025, 53), true},
      {"UDP include 53: TCP elsewhere unaffected", udp_in_53, Tcp(1025, 8080), true},
      {"UDP include 53: ICMP unaffected", udp_in_53, icmp, true},
      {"UDP exclude 53: from 53", udp_ex_53, Udp(53, 1024), false},
      {"UDP exclude 53: to 53", udp_ex_53, Udp(1024, 53), false},
      {"UDP exclude 53: neither", udp_ex_53, Udp(1024, 123), true},
      {"UDP exclude 53: TCP with port 53", udp_ex_53, Tcp(53, 53), true},
      {"UDP off with exclude set", udp_off, Udp(53, 1024), true},
      {"UDP include 65535", [](FilterSettings& f) { UdpInclude(f, 65535); }, Udp(65535, 1), true},
      {"UDP include 53 with UDP off",
       [](FilterSettings& f) {
         UdpInclude(f, 53);
         f.ProtocolUDP = false;
       },
       Udp(53, 53), false},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.name);
    FilterSettings f;
    c.set(f);
    Harness h(f);
    EXPECT_EQ(h.Feed(c.datagram), c.stored ? PacketOutcome::Stored : PacketOutcome::Filtered);
    EXPECT_EQ(h.Count(), c.stored ? 1 : 0);
    EXPECT_EQ(h.hand_offs.size(), c.stored ? 1u : 0u);
  }
}

TEST(FilterSettings, AChangedRecordAppliesFromTheNextDatagramAndLeavesStoredRows) {
  Harness h;
  EXPECT_EQ(h.Feed(Tcp(1025, 8080)), PacketOutcome::Stored);
  TcpInclude(h.filters, 80);  // the pipeline reads the record afresh for every datagram
  EXPECT_EQ(h.Feed(Tcp(1025, 8080)), PacketOutcome::Filtered);
  EXPECT_EQ(h.Feed(Tcp(1025, 80)), PacketOutcome::Stored);
  ASSERT_EQ(h.Count(), 2);
  // The first row was stored before the change and still describes 1025 > 8080, so a new record
  // does not refilter rows already stored.
  EXPECT_EQ(h.At(0)->info.substr(0, 11), "1025 > 8080");
}

}  // namespace
}  // namespace lumacap
