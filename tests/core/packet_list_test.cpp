#include "core/packet_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "allocation_count.h"
#include "core/packet_pipeline.h"
#include "support/datagram_builder.h"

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

std::vector<int> Numbers(const PacketList& list) {
  std::vector<int> out;
  const auto locked = list.LockList();
  for (std::int32_t i = 0; i < locked.Count(); ++i) out.push_back(InfoOf(locked, i));
  return out;
}

// Records staged together and published at once leave the store as storing
// them one by one would have: count, trims, what left the front, order.
TEST(PacketList, ABatchEndsAsStoringItsRecordsOneByOne) {
  struct Case {
    int before;  // records stored one by one first
    int batch;   // then staged and published at once
  };
  const Case cases[] = {{0, 5},        {99990, 10},   {99990, 11},   {99999, 1},     {100000, 101},
                        {100000, 102}, {99950, 4096}, {99900, 9000}, {0, 100000 + 7}};
  for (const Case& c : cases) {
    PacketList batched, single;
    int n = 0;
    for (; n < c.before; ++n) {
      batched.StoreAndTrim(Numbered(n));
      single.StoreAndTrim(Numbered(n));
    }
    std::int32_t single_count = single.Count();
    for (int i = 0; i < c.batch; ++i, ++n) {
      ASSERT_NE(batched.Stage(Numbered(n)), nullptr);
      single_count = single.StoreAndTrim(Numbered(n));
    }
    // A full stage is published before the next record; the rest waits.
    EXPECT_EQ(batched.Staged(), (c.batch - 1) % PacketList::kMaxStaged + 1)
        << c.before << "+" << c.batch;
    EXPECT_EQ(batched.Publish(), single_count) << c.before << "+" << c.batch;
    EXPECT_EQ(batched.LockList().Removed(), single.LockList().Removed());
    EXPECT_EQ(Numbers(batched), Numbers(single)) << c.before << "+" << c.batch;
  }
}

TEST(PacketList, StagedRecordsAreUnseenUntilPublishedAndOutliveAClear) {
  PacketList list;
  list.StoreAndTrim(Numbered(1));
  const listview_data* staged = list.Stage(Numbered(2));
  ASSERT_NE(staged, nullptr);
  EXPECT_EQ(staged->Info(), "2");
  EXPECT_EQ(list.Count(), 1);
  // Clear takes what was there when it was pressed; the staged record came
  // after it.
  list.ClearPacketList();
  EXPECT_EQ(list.Publish(), 1);
  EXPECT_EQ(Numbers(list), std::vector<int>{2});
  EXPECT_EQ(list.LockList().Removed(), 1u);
}

// Once the store is full, storing and trimming allocate nothing: the chunks
// that trims free are the ones the next records fill.
TEST(PacketList, AFullStoreStoresWithoutAllocating) {
  if (!test::AllocationsCounted()) GTEST_SKIP() << "the sanitizers' allocators count for us";
  using namespace fixtures;
  std::vector<Bytes> traffic;
  for (int i = 0; i < 64; ++i) {
    traffic.push_back(UdpIpDatagram(40000, 53, Pattern(static_cast<std::size_t>(20 + i * 37))));
  }
  traffic.push_back(UdpIpDatagram(40000, 53, Pattern(8000)));  // the largest kept
  PacketList list;
  FilterSettings filters;
  PacketPipeline pipeline(list, filters);
  pipeline.SetPublishing(PacketPipeline::Publishing::Batched);
  std::size_t next = 0;
  const auto store = [&](int records) {
    for (int i = 0; i < records; ++i) {
      const Bytes& d = traffic[next++ % traffic.size()];
      pipeline.ProcessPacket(d.data(), d.size(), CaptureTime{1700000000, 0});
      if (next % 700 == 0) pipeline.Flush();
    }
    pipeline.Flush();
  };
  store(3 * PacketList::PacketListLimit);
  const std::uint64_t before = test::Allocations();
  store(3 * PacketList::PacketListLimit);
  EXPECT_EQ(test::Allocations(), before);
  EXPECT_EQ(pipeline.Counters().stored, 6u * PacketList::PacketListLimit);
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
