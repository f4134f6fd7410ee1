// Writes the kept seed corpora of the pipeline and capture_file fuzz targets,
// built with the tests' own fixtures:
//
//   make_fuzz_seeds FOLDER     (make_fuzz_seeds fuzz/corpus rewrites the kept ones)
//
// FOLDER/pipeline: each file is one input of fuzz_pipeline. The first byte
// selects the filters (bit 0 ProtocolOther, 1 TCP port filter on, 2 TCP
// exclude, 3 UDP port filter on, 4 UDP exclude, 5 IP address filter on, 6 IP
// exclude; the target sets TCP port 80, UDP port 53 and address 0.0.0.0), the
// rest is the datagram from its IP header on (a version 6 header takes the
// IPv6 path). The seeds reach every decoder, every filter, the odd header
// lengths and the IPv6 extension headers, so the fuzzer starts from inputs
// that get past the first checks.
//
// FOLDER/capture_file: the first byte selects what follows (see
// fuzz_capture_file.cpp): bit 7 clear, frames of the link type that bits 0-2
// pick, each behind a 2-byte big-endian length; bit 7 set, a whole pcap or
// pcapng file. The seeds cover every link type with IPv4 and other frames, cut
// link headers, VLAN tags, a datagram longer than we keep, and whole files
// both sound and damaged (cut in a record, a record longer than the snapshot
// length, an unknown link type, a bad magic number).
#include <pcap/dlt.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/capture_files.h"
#include "support/datagram_builder.h"
#include "support/link_frames.h"

namespace {

using namespace lumacap::fixtures;
using Seeds = std::map<std::string, Bytes>;

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(std::min(size, b.size()));
  return b;
}

// The seeds carry no transport checksums.
Bytes Tcp(TcpFields f, const Bytes& payload = {}) {
  f.checksum = 0;
  return TcpSegment(f, payload);
}

Bytes Udp(UdpFields f, const Bytes& payload = {}) {
  f.checksum = 0;
  return UdpMessage(f, payload);
}

Bytes Udp(std::uint16_t source_port, std::uint16_t destination_port, const Bytes& payload = {}) {
  return Udp({.source_port = source_port, .destination_port = destination_port}, payload);
}

// Bit 0 keeps other protocols; every filter off.
constexpr std::uint8_t kAllProtocols = 0x01;

Seeds Ipv6PipelineSeeds() {
  const Bytes dns_query = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  const Bytes dns = Udp(1024, 53, dns_query);
  const Bytes router_alert = {0x05, 2, 0, 0};
  Bytes seventeen = dns;
  for (int i = 0; i < 17; ++i) seventeen = Concat(OptionsHeader(i == 0 ? 17 : 60), seventeen);
  const struct {
    const char* name;
    std::uint8_t selector;
    Bytes datagram;
  } seeds[] = {
      {"ipv6_udp_port_filter_include", 0x09,
       Ipv6(17, dns, {.source = "fe80::1ff:fe23:4567:890a", .destination = "ff02::fb"})},
      {"ipv6_tcp_after_every_extension_header", kAllProtocols,
       Ipv6(0, Concat(Concat(Concat(OptionsHeader(60, router_alert), OptionsHeader(43)),
                             Concat(RoutingHeader(44), FragmentHeader(51))),
                      Concat(AuthenticationHeader(6),
                             Tcp({.source_port = 51000, .destination_port = 443, .flags = 0x18},
                                 Text("hello")))))},
      {"ipv6_icmpv6_echo_request", kAllProtocols, Ipv6(58, IcmpEcho(128, Pattern(32, 0)))},
      {"ipv6_icmpv6_neighbor_solicitation", kAllProtocols,
       Ipv6(58, IcmpMessage(135, 0, Concat(Bytes(4), Pattern(16, 0xF0))),
            {.source = "::", .destination = "ff02::1:ff00:1"})},
      {"ipv6_mld_report_after_router_alert", kAllProtocols,
       Ipv6(0, Concat(OptionsHeader(58, router_alert), IcmpMessage(143, 0, Bytes(4))))},
      {"ipv6_jumbogram", kAllProtocols,
       Ipv6(0, Concat(OptionsHeader(17, JumboOption(100000)), dns), {.payload_length = 0})},
      {"ipv6_later_fragment_port_filter_include", 0x03,
       Ipv6(44, Concat(FragmentHeader(6, 185, false), Pattern(24, 0)))},
      {"ipv6_payload_length_zero_no_next_header", kAllProtocols,
       Ipv6(59, {}, {.payload_length = 0})},
      {"ipv6_seventeen_extension_headers", kAllProtocols, Ipv6(60, seventeen)},
      {"ipv6_ip_filter_include", 0x21,
       Ipv6(17, dns, {.source = "::ffff:0.0.0.0", .destination = "::ffff:192.0.2.1"})},
      {"ipv6_extension_header_cut", kAllProtocols,
       Cut(Ipv6(51, Concat(AuthenticationHeader(17, 64), dns)), 60)},
  };
  Seeds out;
  for (const auto& seed : seeds) out[seed.name] = Concat({seed.selector}, seed.datagram);
  return out;
}

Seeds PipelineSeeds() {
  const Bytes http = Text("GET / HTTP/1.1\r\nHost: example\r\n\r\n");
  const Bytes quoted = Ipv4(17, Udp(5353, 33434));
  const Bytes dns_query = {0x12, 0x34, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0};
  const Ipv4Fields any_to_broadcast = {.source = "0.0.0.0", .destination = "255.255.255.255"};
  const struct {
    const char* name;
    std::uint8_t selector;
    Bytes datagram;
  } seeds[] = {
      {"icmp_echo_request", kAllProtocols, Ipv4(1, IcmpEcho(8, Pattern(32, 0)))},
      {"icmp_port_unreachable", kAllProtocols,
       Ipv4(1, IcmpMessage(3, 3, Concat(Bytes(4), quoted)))},
      {"icmp_time_exceeded", kAllProtocols, Ipv4(1, IcmpMessage(11, 0, Concat(Bytes(4), quoted)))},
      {"icmp_router_solicitation", kAllProtocols, Ipv4(1, IcmpMessage(10, 0, Bytes(4)))},
      {"icmp_router_advertisement", kAllProtocols,
       Ipv4(1, IcmpMessage(9, 0, {1, 2, 0, 30, 10, 0, 0, 1, 0, 0, 0, 7}))},
      {"igmp_query_ip_options", kAllProtocols,
       Ipv4(2, IgmpMessage(0x11, 100, {0, 0, 0, 0}), {.ihl = 6})},
      {"igmp_v3_report", kAllProtocols,
       Ipv4(2, IgmpMessage(0x22, 0, {0, 0, 0, 1}, {4, 0, 0, 0, 239, 1, 2, 3}))},
      {"tcp_syn_port_filter_include", 0x03,
       Ipv4(6, Tcp({.source_port = 51000,
                    .destination_port = 80,
                    .seq = 0x80000000,
                    .flags = 0x02,
                    .data_offset = 10}))},
      {"tcp_http_port_filter_exclude", 0x07,
       Ipv4(6, Tcp({.source_port = 1025,
                    .destination_port = 8080,
                    .seq = 4294967295,
                    .ack = 77,
                    .flags = 0x18},
                   http))},
      {"tcp_all_flags", kAllProtocols,
       Ipv4(6, Tcp({.source_port = 65535, .destination_port = 65535, .flags = 0xFF}, Text("x")))},
      {"tcp_data_offset_zero", kAllProtocols,
       Ipv4(6, Tcp({.source_port = 1, .destination_port = 2, .data_offset = 0}, Text("abcdef")))},
      {"tcp_total_length_short", kAllProtocols,
       Ipv4(6, Tcp({.source_port = 1, .destination_port = 2}, Text("abc")), {.total_length = 30})},
      {"tcp_total_length_long", kAllProtocols,
       Ipv4(6, Tcp({.source_port = 1, .destination_port = 2}, Text("abc")),
            {.total_length = 1500})},
      {"tcp_header_cut", kAllProtocols,
       Cut(Ipv4(6, Tcp({.source_port = 1, .destination_port = 2})), 35)},
      {"udp_dns_port_filter_include", 0x09, Ipv4(17, Udp(1024, 53, dns_query))},
      {"udp_port_filter_exclude", 0x19, Ipv4(17, Udp(53, 1024, Text("answer")))},
      {"udp_length_field_disagrees", kAllProtocols,
       Ipv4(17, Udp({.source_port = 1, .destination_port = 2, .length = 4000}, Text("payload")))},
      {"other_protocol_89", kAllProtocols, Ipv4(89, Pattern(24, 0), {.ihl = 15})},
      {"other_protocol_filtered", 0x00, Ipv4(47, Bytes(8))},
      {"ip_filter_include_zero_address", 0x21,
       Ipv4(17, Udp(68, 67, Text("dhcp")), any_to_broadcast)},
      {"ip_filter_exclude", 0x61,
       Ipv4(6, Tcp({.source_port = 1, .destination_port = 2}), {.source = "0.0.0.0"})},
      {"header_length_below_five", kAllProtocols,
       Ipv4(6, Tcp({.source_port = 1, .destination_port = 2}), {.ihl = 4})},
      {"header_longer_than_received", kAllProtocols, Cut(Ipv4(1, {}, {.ihl = 15}), 40)},
      {"shorter_than_ipv4_header", kAllProtocols, Concat({0x45, 0, 0, 19}, Bytes(15))},
  };
  Seeds out;
  for (const auto& seed : seeds) out[seed.name] = Concat({seed.selector}, seed.datagram);
  for (auto& [name, datagram] : Ipv6PipelineSeeds()) out[name] = std::move(datagram);
  return out;
}

// The link types of fuzz_capture_file.cpp, in the order its selector picks them.
struct Link {
  const char* name;
  int dlt;
};
const Link kLinks[] = {
    {"ethernet", DLT_EN10MB}, {"cooked_v1", DLT_LINUX_SLL}, {"cooked_v2", DLT_LINUX_SLL2},
    {"raw", DLT_RAW},         {"ipv4", DLT_IPV4},           {"null", DLT_NULL},
    {"loop", DLT_LOOP}};
constexpr std::uint8_t kWifi = 7;
constexpr std::uint8_t kWholeFile = 0x80;

// Frames of the link type `selector` picks, each behind its length.
Bytes Frames(std::uint8_t selector, const std::vector<Bytes>& frames) {
  Bytes out = {selector};
  for (const Bytes& frame : frames) {
    out.push_back(static_cast<std::uint8_t>(frame.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(frame.size()));
    out = Concat(std::move(out), frame);
  }
  return out;
}

Bytes Whole(const Bytes& file) { return Concat({kWholeFile}, file); }

// The n-th frame at 32707 + n seconds and (n + 1) * 42000 in the file's unit.
std::vector<FileFrame> Stamped(const std::vector<Bytes>& frames) {
  std::vector<FileFrame> out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto n = static_cast<std::int32_t>(i);
    out.push_back({frames[i], 32707 + n, 42000 * (n + 1)});
  }
  return out;
}

Bytes Pcap(int dlt, const std::vector<Bytes>& frames) {
  return PcapFile(dlt, 65535, Stamped(frames));
}

// Every frame at 32707 + n seconds and 42000 microseconds, then `simple` in a
// simple packet block.
Bytes Pcapng(int dlt, const std::vector<Bytes>& frames, const Bytes& simple) {
  std::vector<FileFrame> records;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    records.push_back({frames[i], 32707 + static_cast<std::int64_t>(i), 42000});
  }
  records.push_back({simple, 0, 0, true});
  return PcapngFile(dlt, records);
}

// Where record `index` starts in a pcap file of frames of these sizes.
std::size_t RecordAt(const std::vector<Bytes>& frames, std::size_t index) {
  std::size_t at = kPcapFileHeader;
  for (std::size_t i = 0; i < index; ++i) at += kPcapRecordHeader + frames[i].size();
  return at;
}

// The same file as a host of the other byte order writes it.
Bytes OtherByteOrder(Bytes file) {
  const auto swap = [&file](std::size_t at, std::size_t size) {
    std::reverse(file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  swap(0, 4);  // magic
  swap(4, 2);  // version
  swap(6, 2);
  for (std::size_t at = 8; at < kPcapFileHeader; at += 4) swap(at, 4);
  for (std::size_t at = kPcapFileHeader; at + kPcapRecordHeader <= file.size();) {
    std::uint32_t captured = 0;
    std::memcpy(&captured, &file[at + 8], 4);
    for (std::size_t field = 0; field < kPcapRecordHeader; field += 4) swap(at + field, 4);
    at += kPcapRecordHeader + captured;
  }
  return file;
}

Seeds CaptureFileSeeds() {
  const Bytes udp = Ipv4(17, Udp(5353, 53, Text("query")));
  const Bytes tcp =
      Ipv4(6, Tcp({.source_port = 40000, .destination_port = 80, .seq = 1000, .flags = 0x02}));
  const Bytes icmp = Ipv4(1, IcmpMessage(8, 0, Concat({0x00, 0x07, 0x00, 0x01}, Text("ping!"))));
  const Bytes igmp = Ipv4(2, IgmpMessage(0x16, 0, {239, 1, 2, 3}));

  Seeds s;
  for (std::size_t selector = 0; selector < std::size(kLinks); ++selector) {
    const Link& link = kLinks[selector];
    const auto frame = [&link](const Bytes& datagram) { return Frame(link.dlt, datagram); };
    // A link type that carries only IPv4 gets what a raw one carries.
    const Bytes other = NonIPv4Frame(link.dlt == DLT_IPV4 ? DLT_RAW : link.dlt);
    const std::string name = link.name;
    const auto pick = static_cast<std::uint8_t>(selector);
    s["frames_" + name] = Frames(pick, {frame(udp), frame(tcp), other, frame(icmp), frame(igmp)});
    // Every frame cut inside its link header or its IPv4 header.
    std::vector<Bytes> cut;
    for (std::size_t n = 0; n < 40; n += 3) cut.push_back(Cut(frame(udp), n));
    s["frames_" + name + "_cut"] = Frames(pick, cut);
    s["file_" + name] = Whole(Pcap(link.dlt, {frame(udp), other, frame(tcp)}));
  }
  s["frames_ethernet_vlan"] =
      Frames(0, {EthernetFrame(udp, 0x0800, {{0x8100, 100}}),
                 EthernetFrame(tcp, 0x0800, {{0x88A8, 10}, {0x8100, 20}}),
                 EthernetFrame(icmp, 0x0800, std::vector<VlanTag>(12, {0x9100, 1})),
                 EthernetFrame({}, 0x0800, {{0x8100, 1}})});
  s["frames_cooked_v1_vlan"] = Frames(1, {CookedV1Frame(Concat({0, 5, 0x08, 0x00}, udp), 0x8100)});
  s["frames_null_both_orders"] =
      Frames(5, {NullFrame(udp), NullFrame(udp, 2, false), NullFrame(udp, 0x02000000, false)});
  s["frames_wifi"] = Frames(kWifi, {Concat(Bytes(30), udp)});
  s["frames_jumbo_datagram"] = Frames(3, {Ipv4(17, Udp(1, 2, Bytes(9000, 'J')))});

  s["file_big_endian"] =
      Whole(OtherByteOrder(Pcap(DLT_EN10MB, {Frame(DLT_EN10MB, udp), Frame(DLT_EN10MB, icmp)})));
  // The same stamps, read as nanoseconds.
  Bytes nanoseconds = Pcap(DLT_RAW, {udp, tcp});
  PutHost32(nanoseconds, 0, 0xA1B23C4D);
  s["file_nanoseconds"] = Whole(nanoseconds);
  const Bytes pcapng =
      Pcapng(DLT_EN10MB, {Frame(DLT_EN10MB, udp), Frame(DLT_EN10MB, tcp)}, Frame(DLT_EN10MB, udp));
  s["file_pcapng_ethernet"] = Whole(pcapng);
  s["file_pcapng_cooked_v2"] =
      Whole(Pcapng(DLT_LINUX_SLL2, {Frame(DLT_LINUX_SLL2, udp)}, Frame(DLT_LINUX_SLL2, udp)));
  s["file_pcapng_cut"] = Whole(Cut(pcapng, pcapng.size() - 9));
  s["file_header_only"] = Whole(Pcap(DLT_RAW, {}));
  s["file_empty"] = Whole({});
  s["file_bad_magic"] = Whole(Text("this is no capture file at all"));
  s["file_unknown_link_type"] = Whole(Pcap(DLT_IEEE802_11, {Concat(Bytes(30), udp)}));

  const std::vector<Bytes> three = {udp, tcp, icmp};
  const Bytes sound = Pcap(DLT_RAW, three);
  s["file_cut_in_record"] = Whole(Cut(sound, sound.size() - 10));
  s["file_cut_in_record_header"] = Whole(Cut(sound, RecordAt(three, 1) + 7));
  Bytes long_records = Pcap(DLT_RAW, {udp, tcp});
  PutHost32(long_records, 16, 30);  // the snapshot length
  s["file_record_longer_than_snaplen"] = Whole(long_records);
  Bytes above_length = Pcap(DLT_RAW, {udp, tcp});
  PutHost32(above_length, RecordAt(three, 0) + 12, 20);
  s["file_caplen_above_length"] = Whole(above_length);
  Bytes huge = Pcap(DLT_RAW, {udp, tcp});
  PutHost32(huge, RecordAt(three, 1) + 8, 0x7FFFFFFF);
  PutHost32(huge, RecordAt(three, 1) + 12, 0x7FFFFFFF);
  s["file_caplen_huge"] = Whole(huge);
  return s;
}

void WriteAll(const std::filesystem::path& folder, const Seeds& seeds) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + (folder / name).string());
  }
  std::printf("wrote %zu seeds to %s\n", seeds.size(), folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER   (make_fuzz_seeds fuzz/corpus)\n");
    return 2;
  }
  try {
    WriteAll(std::filesystem::path(argv[1]) / "pipeline", PipelineSeeds());
    WriteAll(std::filesystem::path(argv[1]) / "capture_file", CaptureFileSeeds());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
