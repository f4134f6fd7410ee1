#include "core/packet_list.h"

#include <gtest/gtest.h>

#include <string>

namespace lumacap {
namespace {

listview_data Numbered(int n) {
  std::string info = std::to_string(n);
  return listview_data("0:00:00.000", "10.0.0.1", "10.0.0.2", n, "UDP", info, nullptr, 0);
}

int InfoOf(const PacketList::Locked& locked, int index) {
  const listview_data* r = locked.Get(index);
  return r ? std::stoi(std::string(r->Info())) : -1;
}

TEST(PacketList, BoundTrimsTo99900KeepingTheNewest) {
  PacketList list;
  std::int32_t count = 0;
  for (int i = 0; i < PacketList::PacketListLimit; ++i) count = list.StoreAndTrim(Numbered(i));
  EXPECT_EQ(count, 100000);
  {
    auto locked = list.LockList();
    EXPECT_EQ(InfoOf(locked, 5000), 5000);
  }
  EXPECT_EQ(list.StoreAndTrim(Numbered(100000)), 99900);
  {
    auto locked = list.LockList();
    EXPECT_EQ(InfoOf(locked, 0), 101);            // the oldest 101 are gone
    EXPECT_EQ(InfoOf(locked, 5000 - 101), 5000);  // index k moved to k - 101
    EXPECT_EQ(InfoOf(locked, 99899), 100000);     // the newest is last
    EXPECT_EQ(locked.Get(99900), nullptr);
    EXPECT_EQ(locked.Removed(), 101u);
  }
  for (int i = 1; i <= 100; ++i) count = list.StoreAndTrim(Numbered(100000 + i));
  EXPECT_EQ(count, 100000);  // 100 more fit without a trim
  list.ClearPacketList();
  EXPECT_EQ(list.Count(), 0);
  list.ClearPacketList();  // clearing an empty store is harmless
  EXPECT_EQ(list.Count(), 0);
}

TEST(PacketList, ReadingOutsideTheStoreFindsNothingAndUnlocks) {
  PacketList list;
  list.StoreAndTrim(Numbered(7));
  {
    auto locked = list.LockList();
    EXPECT_EQ(locked.Get(-1), nullptr);
    EXPECT_EQ(locked.Get(1), nullptr);
    EXPECT_EQ(InfoOf(locked, 0), 7);
  }
  EXPECT_EQ(list.StoreAndTrim(Numbered(8)), 2);  // would deadlock if the read kept the lock
}

TEST(PacketRecord, KeepsTextsAndPayloadInOneBlock) {
  const std::uint8_t bytes[] = {1, 2, 3};
  listview_data r("9:05:07.042", "192.168.1.10", "10.0.0.255", 1500, "(89)", "", bytes, 3);
  EXPECT_EQ(r.TimeStamp(), "9:05:07.042");
  EXPECT_EQ(r.Source(), "192.168.1.10");
  EXPECT_EQ(r.Destination(), "10.0.0.255");
  EXPECT_EQ(r.Length(), 1500);
  EXPECT_EQ(r.Protocol(), "(89)");
  EXPECT_EQ(r.Info(), "");
  ASSERT_EQ(r.Data().GetDataLength(), 3);
  EXPECT_EQ(r.Data().GetData()[2], 3);
  listview_data empty("t", "s", "d", 0, "ICMP", "x", nullptr, 0);
  EXPECT_EQ(empty.Data().GetDataLength(), 0);
}

}  // namespace
}  // namespace lumacap
