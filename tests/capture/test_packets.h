#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumacap::test {

using Bytes = std::vector<std::uint8_t>;

// An IPv4 datagram around a transport message. total_length 0: the real
// length; ihl: the header length field (5 = no options).
Bytes Ipv4(std::uint8_t protocol, std::string_view source, std::string_view destination,
           const Bytes& message, std::uint16_t total_length = 0, std::uint8_t ihl = 5);
Bytes UdpMessage(std::uint16_t source_port, std::uint16_t destination_port,
                 std::string_view payload);
Bytes TcpMessage(std::uint16_t source_port, std::uint16_t destination_port, std::uint32_t seq,
                 std::uint32_t ack, std::uint8_t flags, std::uint16_t window,
                 std::string_view payload);
Bytes IcmpEcho(std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::string_view payload);

// A UDP datagram between two addresses, the commonest fixture.
Bytes UdpDatagram(std::uint16_t source_port, std::uint16_t destination_port,
                  std::string_view payload, std::string_view source = "10.1.1.1",
                  std::string_view destination = "10.2.2.2");

// The datagram behind the link header of `link_type` (a DLT_ value).
// vlan_tags: 802.1Q/802.1ad tags for Ethernet.
Bytes Frame(int link_type, const Bytes& datagram, int vlan_tags = 0);
// A frame of another protocol: ARP on Ethernet, IPv6 elsewhere.
Bytes NonIPv4Frame(int link_type);

struct FileFrame {
  Bytes bytes;
  std::int64_t sec = 0;
  std::int32_t usec = 0;
};

// Writes a pcap file with libpcap's dump functions; frames longer than
// snaplen are stored cut, as a capture with that snapshot length would.
void WritePcap(const std::string& path, int link_type, int snaplen,
               const std::vector<FileFrame>& frames);
// Writes a minimal pcapng file: one section, one interface, enhanced packets.
void WritePcapng(const std::string& path, int link_type, const std::vector<FileFrame>& frames);

// A fresh path in a temporary folder made for this test process.
std::string TempPath(std::string_view name);
// Removes that folder with everything in it.
void RemoveTempFolder();

std::string PayloadOf(const std::uint8_t* data, std::int32_t length);

}  // namespace lumacap::test
