#include "capture/link_layer.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include "support/link_frames.h"

namespace lumacap {
namespace {

using fixtures::Bytes;

TEST(LinkLayer, FindsTheDatagramBehindEveryHeaderWeRead) {
  const Bytes datagram = fixtures::UdpIpDatagram(1111, 2222, fixtures::Text("hello"));
  struct Case {
    const char* name;
    int link_type;
    int vlan_tags;
    std::size_t header;
  };
  const Case cases[] = {
      {"ethernet", DLT_EN10MB, 0, 14},
      {"ethernet 802.1Q", DLT_EN10MB, 1, 18},
      {"ethernet QinQ", DLT_EN10MB, 2, 22},
      {"ethernet 5 tags", DLT_EN10MB, 5, 34},
      {"cooked v1", DLT_LINUX_SLL, 0, 16},
      {"cooked v2", DLT_LINUX_SLL2, 0, 20},
      {"raw", DLT_RAW, 0, 0},
      {"ipv4", DLT_IPV4, 0, 0},
      {"null", DLT_NULL, 0, 4},
      {"loop", DLT_LOOP, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(LinkTypeSupported(c.link_type));
    const Bytes frame = fixtures::Frame(c.link_type, datagram, c.vlan_tags);
    const auto found = FindIPv4Datagram(c.link_type, frame.data(), frame.size());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->offset, c.header);
    EXPECT_EQ(found->captured, datagram.size());
    EXPECT_EQ(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(found->offset), frame.end()),
              datagram);

    // Cut anywhere inside the link header, the frame holds no datagram; cut
    // right after it, an empty one (the pipeline then finds it malformed).
    for (std::size_t cut = 0; cut < c.header; ++cut) {
      EXPECT_FALSE(FindIPv4Datagram(c.link_type, frame.data(), cut).has_value()) << cut;
    }
    if (c.link_type != DLT_RAW) {
      const auto empty = FindIPv4Datagram(c.link_type, frame.data(), c.header);
      ASSERT_TRUE(empty.has_value());
      EXPECT_EQ(empty->captured, 0u);
    }
  }
}

TEST(LinkLayer, SkipsFramesOfOtherProtocols) {
  for (int link_type : {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, DLT_NULL, DLT_LOOP}) {
    SCOPED_TRACE(link_type);
    const Bytes frame = fixtures::NonIPv4Frame(link_type);
    EXPECT_FALSE(FindIPv4Datagram(link_type, frame.data(), frame.size()).has_value());
  }
  // A VLAN tag around something that is not IPv4.
  Bytes tagged = fixtures::Frame(DLT_EN10MB, fixtures::UdpIpDatagram(1, 2), 1);
  tagged[16] = 0x86;
  tagged[17] = 0xDD;
  EXPECT_FALSE(FindIPv4Datagram(DLT_EN10MB, tagged.data(), tagged.size()).has_value());
}

TEST(LinkLayer, UnknownLinkTypesAreRefused) {
  const Bytes frame =
      fixtures::Frame(DLT_EN10MB, fixtures::UdpIpDatagram(1, 2, fixtures::Text("x")));
  for (int link_type : {DLT_IEEE802_11, DLT_IEEE802_11_RADIO, DLT_PPP, 9999}) {
    EXPECT_FALSE(LinkTypeSupported(link_type));
    EXPECT_FALSE(FindIPv4Datagram(link_type, frame.data(), frame.size()).has_value());
  }
  EXPECT_FALSE(FindIPv4Datagram(DLT_EN10MB, nullptr, 100).has_value());
}

}  // namespace
}  // namespace lumacap
