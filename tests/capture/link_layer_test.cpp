/*
 * Checks that FindDatagram finds the IP datagram behind every link header the capture reads, and
 * reports its offset, captured length and IP version. It must also refuse truncated frames, non-IP
 * payloads and unknown link types. The version comes from the link header's word, not from the
 * datagram's own first nibble. For a mismatch, a one-frame pcap is run through a TThreadSniffer to
 * show that the pipeline counts the frame malformed rather than skipped. The kLinks table drives
 * both the direct FindDatagram checks and the end-to-end IPv6 row check, with V4() and V6() as the
 * shared datagrams.
 */
#include "capture/link_layer.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include "capture/thread_sniffer.h"
#include "store_rows.h"
#include "support/capture_files.h"
#include "support/link_frames.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using fixtures::Bytes;

// An IPv6 header from 2001:db8::1 to 2001:db8::2, then a UDP message: what a
// link header declaring IPv6 carries.
Bytes Ipv6UdpDatagram(std::uint16_t source_port, std::uint16_t destination_port,
                      const Bytes& payload) {
  const Bytes udp = fixtures::UdpMessage(
      {.source_port = source_port, .destination_port = destination_port}, payload);
  Bytes b(40, 0);
  // 0x60 sets the version nibble to 6 with zero traffic class; the payload length written next is
  // big-endian and counts only the UDP message.
  b[0] = 0x60;
  fixtures::PutBe16(b, 4, static_cast<std::uint32_t>(udp.size()));
  b[6] = 17;  // next header: UDP
  b[7] = 64;  // hop limit
  // Bytes 8 and 24 start the source and destination addresses with 2001:0db8; the last bytes (23
  // and 39) then make them ::1 and ::2.
  for (std::size_t at : {std::size_t{8}, std::size_t{24}}) {
    b[at] = 0x20;
    b[at + 1] = 0x01;
    b[at + 2] = 0x0d;
    b[at + 3] = 0xb8;
  }
  b[23] = 1;
  b[39] = 2;
  return fixtures::Concat(std::move(b), udp);
}

const Bytes& V4() {
  // Built once on first use; callers compare frames against this same buffer by reference.
  static const Bytes datagram = fixtures::UdpIpDatagram(1111, 2222, fixtures::Text("hello"));
  return datagram;
}

const Bytes& V6() {
  static const Bytes datagram = Ipv6UdpDatagram(1111, 2222, fixtures::Text("hello"));
  return datagram;
}

// header is the offset where the datagram must start, e.g. Ethernet is 14 plus 4 per VLAN tag, so
// 5 tags give 14 + 20 = 34.
struct LinkCase {
  const char* name;
  int link_type;
  int vlan_tags;
  std::size_t header;
  bool v4, v6;  // which versions the link type carries
};

// DLT_IPV4 and DLT_IPV6 links carry only their own version, so the loop below skips the other one
// for them.
const LinkCase kLinks[] = {
    {"ethernet", DLT_EN10MB, 0, 14, true, true},
    {"ethernet 802.1Q", DLT_EN10MB, 1, 18, true, true},
    {"ethernet QinQ", DLT_EN10MB, 2, 22, true, true},
    {"ethernet 5 tags", DLT_EN10MB, 5, 34, true, true},
    {"cooked v1", DLT_LINUX_SLL, 0, 16, true, true},
    {"cooked v2", DLT_LINUX_SLL2, 0, 20, true, true},
    {"raw", DLT_RAW, 0, 0, true, true},
    {"ipv4", DLT_IPV4, 0, 0, true, false},
    {"ipv6", DLT_IPV6, 0, 0, false, true},
    {"null", DLT_NULL, 0, 4, true, true},
    {"loop", DLT_LOOP, 0, 4, true, true},
};

TEST(LinkLayer, FindsTheDatagramAndItsVersionBehindEveryHeaderWeRead) {
  for (const LinkCase& c : kLinks) {
    EXPECT_TRUE(LinkTypeSupported(c.link_type)) << c.name;
    for (const IpVersion version : {IpVersion::V4, IpVersion::V6}) {
      if (!(version == IpVersion::V4 ? c.v4 : c.v6)) continue;
      SCOPED_TRACE(std::string(c.name) + (version == IpVersion::V4 ? " IPv4" : " IPv6"));
      const Bytes& datagram = version == IpVersion::V4 ? V4() : V6();
      const Bytes frame = fixtures::Frame(c.link_type, datagram, c.vlan_tags);
      const auto found = FindDatagram(c.link_type, frame.data(), frame.size());
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->version, version);
      EXPECT_EQ(found->offset, c.header);
      EXPECT_EQ(found->captured, datagram.size());
      EXPECT_EQ(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(found->offset), frame.end()),
                datagram);

      // Cut anywhere inside the link header, the frame holds no datagram; cut
      // right after it, an empty one (the pipeline then finds it malformed).
      for (std::size_t cut = 0; cut < c.header; ++cut) {
        EXPECT_FALSE(FindDatagram(c.link_type, frame.data(), cut).has_value()) << cut;
      }
      // Raw IP has a zero-length header, so a cut at the header leaves no version nibble and
      // FindDatagram returns nothing rather than an empty datagram.
      if (c.link_type != DLT_RAW) {
        const auto empty = FindDatagram(c.link_type, frame.data(), c.header);
        ASSERT_TRUE(empty.has_value());
        EXPECT_EQ(empty->captured, 0u);
        EXPECT_EQ(empty->version, version);
      }
    }
  }
  // Raw IP without its version nibble is nothing at all.
  EXPECT_FALSE(FindDatagram(DLT_RAW, V6().data(), 0).has_value());
}

// Families 2 and 10, 24, 28, 30 are the IPv4 and IPv6 values used by common systems; any other
// value, including 0 and 0x0A0A, must give no datagram.
TEST(LinkLayer, LoopbackFamiliesOfEverySystemInBothByteOrders) {
  const struct {
    std::uint32_t family;
    std::optional<IpVersion> version;
  } cases[] = {
      {2, IpVersion::V4},  {10, IpVersion::V6},    {24, IpVersion::V6},
      {28, IpVersion::V6}, {30, IpVersion::V6},    {7, std::nullopt},
      {23, std::nullopt},  {0x0A0A, std::nullopt}, {0, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const int link_type : {DLT_NULL, DLT_LOOP}) {
      for (const bool little_endian : {true, false}) {
        SCOPED_TRACE(::testing::Message() << c.family << " " << link_type << " " << little_endian);
        // The datagram is always IPv6, so only the family field decides the reported version, in
        // either byte order and for both DLT_NULL and DLT_LOOP.
        const Bytes frame = fixtures::NullFrame(V6(), c.family, little_endian);
        const auto found = FindDatagram(link_type, frame.data(), frame.size());
        ASSERT_EQ(found.has_value(), c.version.has_value());
        if (found) {
          EXPECT_EQ(found->version, *c.version);
        }
      }
    }
  }
}

TEST(LinkLayer, TheLinkHeaderNotTheDatagramSaysTheVersion) {
  const struct {
    const char* name;
    int link_type;
    Bytes frame;
    IpVersion version;
  } cases[] = {
      {"IPv6 behind 0x0800", DLT_EN10MB, fixtures::EthernetFrame(V6(), 0x0800), IpVersion::V4},
      {"IPv4 behind 0x86DD", DLT_EN10MB, fixtures::EthernetFrame(V4(), 0x86DD), IpVersion::V6},
      {"IPv6 as cooked IPv4", DLT_LINUX_SLL2, fixtures::CookedV2Frame(V6(), 0x0800), IpVersion::V4},
      {"IPv4 behind AF_INET6", DLT_NULL, fixtures::NullFrame(V4(), 30), IpVersion::V6},
      {"IPv6 in an IPv4 link", DLT_IPV4, V6(), IpVersion::V4},
      {"IPv4 in an IPv6 link", DLT_IPV6, V4(), IpVersion::V6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = FindDatagram(c.link_type, c.frame.data(), c.frame.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->version, c.version);

    // The pipeline takes the link's word and finds the datagram malformed.
    const std::string path = fixtures::TempPath("mismatch.pcap");
    // A single frame with snapshot length 65535, so the file holds exactly the mismatched frame
    // and nothing is truncated.
    fixtures::WritePcap(path, c.link_type, 65535, {{c.frame, 1700000000, 0}});
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", path});
    ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
    // On a file source the thread reads to the end and stops by itself, so WaitFor returns without
    // a Terminate.
    sniffer.Resume();
    sniffer.WaitFor();
    const CaptureStats stats = sniffer.Stats();
    EXPECT_EQ(stats.pipeline.received, 1u);
    EXPECT_EQ(stats.pipeline.malformed, 1u);
    // Zero skipped shows that the link header was accepted as IP; the frame is lost only because
    // the datagram does not parse under the stated version.
    EXPECT_EQ(stats.link_skipped, 0u);
    EXPECT_EQ(list.Count(), 0);
  }
}

// Every link type's IPv6 frame reaches the engine as an IPv6 row.
TEST(LinkLayer, IPv6FramesOfEveryLinkTypeBecomeRows) {
  for (const LinkCase& c : kLinks) {
    if (!c.v6) continue;
    SCOPED_TRACE(c.name);
    const std::string path = fixtures::TempPath("ipv6-link.pcap");
    fixtures::WritePcap(path, c.link_type, 65535,
                        {{fixtures::Frame(c.link_type, V6(), c.vlan_tags), 1700000000, 0}});
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", path});
    ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
    sniffer.Resume();
    sniffer.WaitFor();
    const std::vector<test::Row> rows = test::Rows(list);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source, "2001:db8::1");
    EXPECT_EQ(rows[0].destination, "2001:db8::2");
    EXPECT_EQ(rows[0].protocol, "UDP");
    EXPECT_EQ(rows[0].info, "1111 > 2222");
    EXPECT_EQ(rows[0].payload, "hello");
    // 40 bytes of IPv6 header, 8 of UDP and the 5-byte "hello" payload.
    EXPECT_EQ(rows[0].length, 40 + 8 + 5);
  }
}

TEST(LinkLayer, SkipsFramesOfOtherProtocols) {
  for (int link_type : {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, DLT_NULL, DLT_LOOP}) {
    SCOPED_TRACE(link_type);
    const Bytes frame = fixtures::NonIPv4Frame(link_type);
    EXPECT_FALSE(FindDatagram(link_type, frame.data(), frame.size()).has_value());
  }
  // A VLAN tag around something that is not IP.
  const Bytes tagged = fixtures::EthernetFrame(Bytes(28, 0), 0x0806, {{0x8100, 7}});
  EXPECT_FALSE(FindDatagram(DLT_EN10MB, tagged.data(), tagged.size()).has_value());
}

TEST(LinkLayer, UnknownLinkTypesAreRefused) {
  const Bytes frame = fixtures::Frame(DLT_EN10MB, V4());
  for (int link_type : {DLT_IEEE802_11, DLT_IEEE802_11_RADIO, DLT_PPP, 9999}) {
    EXPECT_FALSE(LinkTypeSupported(link_type));
    EXPECT_FALSE(FindDatagram(link_type, frame.data(), frame.size()).has_value());
  }
  // A null frame pointer gives nothing even with a nonzero length.
  EXPECT_FALSE(FindDatagram(DLT_EN10MB, nullptr, 100).has_value());
}

}  // namespace
}  // namespace lumacap
