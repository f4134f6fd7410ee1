/*
 * Builds packet bytes for the capture tests by hand. Big-endian writers compose IPv4, UDP, TCP and
 * ICMP echo messages with every checksum left at zero, and Frame puts a link-layer header of a
 * chosen DLT type in front of a datagram. WritePcap goes through libpcap's dump functions, while
 * WritePcapng writes little-endian pcapng blocks itself. TempPath makes one mkdtemp folder per
 * process on first use, and RemoveTempFolder deletes it.
 */
#include "test_packets.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace lumacap::test {

namespace {

// Network byte order, high byte first: 0x0800 becomes 08 00.
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v >> 16));
  Put16(b, static_cast<std::uint16_t>(v));
}
// Little-endian: PutLE32(b, 2) appends 02 00 00 00.
void PutLE16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void PutLE32(Bytes& b, std::uint32_t v) {
  PutLE16(b, static_cast<std::uint16_t>(v));
  PutLE16(b, static_cast<std::uint16_t>(v >> 16));
}
void Append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
void Append(Bytes& b, const Bytes& s) { b.insert(b.end(), s.begin(), s.end()); }

void PutAddress(Bytes& b, std::string_view dotted) {
  in_addr a{};
  if (inet_pton(AF_INET, std::string(dotted).c_str(), &a) != 1) {
    throw std::invalid_argument("bad address");
  }
  const auto* p = reinterpret_cast<const std::uint8_t*>(&a.s_addr);
  b.insert(b.end(), p, p + 4);
}

}  // namespace

Bytes Ipv4(std::uint8_t protocol, std::string_view source, std::string_view destination,
           const Bytes& message, std::uint16_t total_length, std::uint8_t ihl) {
  Bytes b;
  // An ihl below 5 still gets a 20-byte header, while the field keeps the given value. For
  // example, ihl 6 gives a 24-byte header, and ihl 3 a 20-byte header that claims 12.
  const std::size_t header = ihl >= 5 ? ihl * 4u : 20u;
  // Version 4 in the high nibble, ihl in the low one.
  b.push_back(static_cast<std::uint8_t>(0x40 | (ihl & 0x0F)));
  b.push_back(0);
  // A nonzero total_length is written as given, even if it disagrees with the real size.
  Put16(b, total_length != 0 ? total_length : static_cast<std::uint16_t>(header + message.size()));
  Put32(b, 0x12344000);  // id, don't fragment
  // TTL 64; the header checksum after the protocol byte stays zero.
  b.push_back(64);
  b.push_back(protocol);
  Put16(b, 0);
  PutAddress(b, source);
  PutAddress(b, destination);
  // Fills bytes 20 onward up to the header size with 0x01; when the header is only 20 bytes
  // nothing is added.
  b.resize(header, 0x01);  // options: no-operation
  Append(b, message);
  return b;
}

Bytes UdpMessage(std::uint16_t source_port, std::uint16_t destination_port,
                 std::string_view payload) {
  Bytes b;
  Put16(b, source_port);
  Put16(b, destination_port);
  // The UDP length counts the 8-byte header plus the payload; the checksum is zero.
  Put16(b, static_cast<std::uint16_t>(8 + payload.size()));
  Put16(b, 0);
  Append(b, payload);
  return b;
}

Bytes TcpMessage(std::uint16_t source_port, std::uint16_t destination_port, std::uint32_t seq,
                 std::uint32_t ack, std::uint8_t flags, std::uint16_t window,
                 std::string_view payload) {
  Bytes b;
  Put16(b, source_port);
  Put16(b, destination_port);
  Put32(b, seq);
  Put32(b, ack);
  // Data offset of 5 words, meaning no TCP options.
  b.push_back(5 << 4);
  b.push_back(flags);
  Put16(b, window);
  // Checksum and urgent pointer are both zero.
  Put32(b, 0);
  Append(b, payload);
  return b;
}

Bytes IcmpEcho(std::uint8_t type, std::uint16_t id, std::uint16_t seq, std::string_view payload) {
  Bytes b;
  b.push_back(type);
  b.push_back(0);
  // Code 0, then a zero checksum.
  Put16(b, 0);
  Put16(b, id);
  Put16(b, seq);
  Append(b, payload);
  return b;
}

Bytes UdpDatagram(std::uint16_t source_port, std::uint16_t destination_port,
                  std::string_view payload, std::string_view source, std::string_view destination) {
  // Protocol 17 is UDP.
  return Ipv4(17, source, destination, UdpMessage(source_port, destination_port, payload));
}

Bytes Frame(int link_type, const Bytes& datagram, int vlan_tags) {
  Bytes b;
  switch (link_type) {
    case DLT_EN10MB:
      Append(b, Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
      // With two or more tags the outer one uses 0x88A8 and the rest 0x8100, with VLAN ids 100,
      // 101, …; two tags give 88A8 0064 8100 0065 before the 0800 EtherType.
      for (int i = 0; i < vlan_tags; ++i) {
        Put16(b, i == 0 && vlan_tags > 1 ? 0x88A8 : 0x8100);
        Put16(b, static_cast<std::uint16_t>(100 + i));
      }
      Put16(b, 0x0800);
      break;
    // A 16-byte cooked header: packet type, hardware type, address length, 8 address bytes and the
    // protocol.
    case DLT_LINUX_SLL:
      Put16(b, 0);  // to us
      Put16(b, 1);  // ARPHRD_ETHER
      Put16(b, 6);  // address length
      Append(b, Bytes{0, 1, 2, 3, 4, 5, 0, 0});
      Put16(b, 0x0800);
      break;
    // The 20-byte version puts the protocol first, followed by reserved bytes, interface index,
    // hardware type, packet type, address length and address.
    case DLT_LINUX_SLL2:
      Put16(b, 0x0800);
      Put16(b, 0);
      Put32(b, 2);  // interface index
      Put16(b, 1);
      b.push_back(0);
      b.push_back(6);
      Append(b, Bytes{0, 1, 2, 3, 4, 5, 0, 0});
      break;
    case DLT_RAW:
    case DLT_IPV4:
      break;
    case DLT_NULL:
      PutLE32(b, 2);  // AF_INET as a little-endian host wrote it
      break;
    case DLT_LOOP:
      // DLT_LOOP writes the family in big-endian order, unlike DLT_NULL.
      Put32(b, 2);
      break;
    default:
      throw std::invalid_argument("link type without a test frame");
  }
  Append(b, datagram);
  return b;
}

// Appends 40 bytes of 0x60 after the link header. Ethernet returns before that, with an ARP frame
// instead: broadcast-looking addresses, EtherType 0x0806 and a zeroed 28-byte body.
Bytes NonIPv4Frame(int link_type) {
  // Version 6 in the first nibble, as an IPv6 header starts.
  const Bytes ipv6(40, 0x60);
  Bytes b;
  switch (link_type) {
    case DLT_EN10MB:
      Append(b, Bytes(12, 0xFF));
      Put16(b, 0x0806);  // ARP
      Append(b, Bytes(28, 0));
      return b;
    case DLT_LINUX_SLL:
      Append(b, Bytes(14, 0));
      Put16(b, 0x86DD);
      break;
    case DLT_LINUX_SLL2:
      Put16(b, 0x86DD);
      Append(b, Bytes(18, 0));
      break;
    case DLT_RAW:
      break;
    case DLT_NULL:
      PutLE32(b, 10);  // AF_INET6 on Linux
      break;
    case DLT_LOOP:
      Put32(b, 24);  // AF_INET6 on some BSDs
      break;
    default:
      throw std::invalid_argument("link type without a test frame");
  }
  Append(b, ipv6);
  return b;
}

void WritePcap(const std::string& path, int link_type, int snaplen,
               const std::vector<FileFrame>& frames) {
  pcap_t* dead = pcap_open_dead(link_type, snaplen);
  if (dead == nullptr) throw std::runtime_error("pcap_open_dead");
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  if (dumper == nullptr) {
    pcap_close(dead);
    throw std::runtime_error("pcap_dump_open " + path);
  }
  for (const FileFrame& f : frames) {
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(f.sec);
    header.ts.tv_usec = static_cast<suseconds_t>(f.usec);
    // len is always the full frame size and caplen is cut to snaplen, so a 100-byte frame with
    // snaplen 60 is stored with caplen 60 and len 100.
    header.len = static_cast<bpf_u_int32>(f.bytes.size());
    header.caplen = static_cast<bpf_u_int32>(f.bytes.size() < static_cast<std::size_t>(snaplen)
                                                 ? f.bytes.size()
                                                 : static_cast<std::size_t>(snaplen));
    pcap_dump(reinterpret_cast<u_char*>(dumper), &header, f.bytes.data());
  }
  pcap_dump_close(dumper);
  pcap_close(dead);
}

void WritePcapng(const std::string& path, int link_type, const std::vector<FileFrame>& frames) {
  Bytes b;
  // Each block's total length counts its type, both length fields and the body: a 28-byte body
  // gives 40.
  auto block = [&b](std::uint32_t type, const Bytes& body) {
    const std::uint32_t length = static_cast<std::uint32_t>(12 + body.size());
    PutLE32(b, type);
    PutLE32(b, length);
    Append(b, body);
    PutLE32(b, length);
  };
  Bytes section;
  // Byte-order magic followed by version 1.0.
  PutLE32(section, 0x1A2B3C4D);
  PutLE16(section, 1);
  PutLE16(section, 0);
  PutLE32(section, 0xFFFFFFFF);  // section length unknown
  PutLE32(section, 0xFFFFFFFF);
  block(0x0A0D0D0A, section);
  Bytes interface;
  // Link type, a reserved field and a snapshot length of 65535.
  PutLE16(interface, static_cast<std::uint16_t>(link_type));
  PutLE16(interface, 0);
  PutLE32(interface, 65535);
  block(0x00000001, interface);
  for (const FileFrame& f : frames) {
    // Default resolution: microseconds.
    const std::uint64_t ts =
        static_cast<std::uint64_t>(f.sec) * 1000000u + static_cast<std::uint64_t>(f.usec);
    Bytes packet;
    // Interface 0, the 64-bit microsecond time split high then low, and captured and original
    // lengths both the full size, so nothing is cut here, unlike in WritePcap. For example, sec 1
    // and usec 5 give 1000005.
    PutLE32(packet, 0);
    PutLE32(packet, static_cast<std::uint32_t>(ts >> 32));
    PutLE32(packet, static_cast<std::uint32_t>(ts));
    PutLE32(packet, static_cast<std::uint32_t>(f.bytes.size()));
    PutLE32(packet, static_cast<std::uint32_t>(f.bytes.size()));
    Append(packet, f.bytes);
    // Rounds the packet body up to a multiple of 4 with zero bytes: 62 becomes 64.
    packet.resize((packet.size() + 3) & ~std::size_t{3}, 0);
    block(0x00000006, packet);
  }
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  std::fwrite(b.data(), 1, b.size(), out);
  std::fclose(out);
}

namespace {
std::string& Folder() {
  // An empty string means no folder has been made yet in this process.
  static std::string folder;
  return folder;
}
}  // namespace

// The first call creates the folder; later calls reuse it. The name is only joined to the folder
// path, not created.
std::string TempPath(std::string_view name) {
  if (Folder().empty()) {
    char pattern[] = "/tmp/lumacap-capture-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp");
    Folder() = made;
  }
  return Folder() + "/" + std::string(name);
}

void RemoveTempFolder() {
  if (Folder().empty()) return;
  std::error_code ignored;
  // Removal errors are ignored; clearing the name lets a later TempPath make a new folder.
  std::filesystem::remove_all(Folder(), ignored);
  Folder().clear();
}

std::string PayloadOf(const std::uint8_t* data, std::int32_t length) {
  if (data == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

}  // namespace lumacap::test
