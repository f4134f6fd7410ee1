// The statistics the pipeline keeps beside the store: conversations both
// ways, endpoints, the chart's seconds, folding at the bound, and the lock
// the capture thread lets go before it hands rows off.

#include "core/stats/traffic_stats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "pipeline_harness.h"
#include "support/datagram_builder.h"

namespace lumacap {
namespace {

using fixtures::Bytes;
using fixtures::Harness;
using fixtures::kWhen;

IpAddress V4(const char* text) {
  IpAddress out;
  const std::uint32_t value = inet_addr(text);
  std::memcpy(out.bytes.data(), &value, 4);
  return out;
}

Bytes Udp(const char* from, std::uint16_t sport, const char* to, std::uint16_t dport,
          std::size_t payload = 10) {
  fixtures::Ipv4Fields ip;
  ip.source = from;
  ip.destination = to;
  return fixtures::Ipv4(17, fixtures::UdpMessage(sport, dport, fixtures::Pattern(payload)), ip);
}

Bytes Icmp(const char* from, const char* to) {
  fixtures::Ipv4Fields ip;
  ip.source = from;
  ip.destination = to;
  return fixtures::Ipv4(1, fixtures::IcmpEcho(8, fixtures::Pattern(8)), ip);
}

// A later fragment of an IPv4 datagram: no transport header in it.
Bytes LaterFragment(Bytes datagram) {
  fixtures::PutBe16(datagram, 6, 185);  // offset 1480
  return datagram;
}

struct StatsHarness : Harness {
  explicit StatsHarness(std::size_t limit = ConversationTable::kLimit) : stats(limit) {
    pipeline.SetStats(&stats);
  }
  // The statistics go first: the pipeline lets go of them before.
  ~StatsHarness() { pipeline.SetStats(nullptr); }
  TrafficSnapshot Snapshot() {
    pipeline.Flush();
    return stats.Snapshot();
  }
  TrafficStats stats;
};

const Conversation* Find(const TrafficSnapshot& s, std::uint8_t protocol, std::uint16_t port_b) {
  for (const Conversation& c : s.conversations) {
    if (c.key.protocol == protocol && c.key.port_b == port_b) return &c;
  }
  return nullptr;
}

TEST(TrafficStats, BothDirectionsShareAConversationAndPortlessDatagramsGoByAddressPair) {
  StatsHarness h;
  const Bytes request = Udp("10.0.0.1", 40000, "10.0.0.2", 53, 20);
  const Bytes answer = Udp("10.0.0.2", 53, "10.0.0.1", 40000, 60);
  h.Feed(request);
  h.Feed(answer);
  h.Feed(answer);
  h.Feed(Icmp("10.0.0.2", "10.0.0.1"));
  h.Feed(Icmp("10.0.0.1", "10.0.0.2"));
  // A later fragment carries no ports: it belongs to the address pair.
  h.Feed(LaterFragment(Udp("10.0.0.1", 40000, "10.0.0.2", 53, 20)));
  // A datagram the filters drop is not counted.
  h.filters.ProtocolUDP = false;
  EXPECT_EQ(h.Feed(request), PacketOutcome::Filtered);

  const TrafficSnapshot s = h.Snapshot();
  ASSERT_EQ(s.conversations.size(), 3u);
  EXPECT_EQ(s.Datagrams(), 6u);
  const Conversation* dns = Find(s, 17, 53);
  ASSERT_NE(dns, nullptr);
  EXPECT_EQ(dns->key.A(), V4("10.0.0.1"));
  EXPECT_EQ(dns->key.port_a, 40000);
  EXPECT_EQ(dns->a_to_b.datagrams, 1u);
  EXPECT_EQ(dns->a_to_b.bytes, request.size());
  EXPECT_EQ(dns->b_to_a.datagrams, 2u);
  EXPECT_EQ(dns->b_to_a.bytes, 2 * answer.size());
  const Conversation* ping = Find(s, 1, 0);
  ASSERT_NE(ping, nullptr);
  EXPECT_FALSE(ping->key.has_ports);
  EXPECT_EQ(ping->a_to_b.datagrams + ping->b_to_a.datagrams, 2u);
  const Conversation* fragment = Find(s, 17, 0);
  ASSERT_NE(fragment, nullptr);
  EXPECT_FALSE(fragment->key.has_ports);

  // Endpoints: each address sent what the other received.
  ASSERT_EQ(s.endpoints.size(), 2u);
  for (const auto& [address, count] : s.endpoints) {
    EXPECT_EQ(count.sent.datagrams, 3u);
    EXPECT_EQ(count.received.datagrams, 3u);
  }
}

TEST(TrafficStats, AStoredRowFindsItsConversationAgain) {
  StatsHarness h;
  h.Feed(Udp("10.0.0.2", 53, "10.0.0.1", 40000));
  h.Feed(LaterFragment(Udp("10.0.0.1", 40000, "10.0.0.2", 53)));
  h.Feed(fixtures::Ipv6(6, fixtures::TcpSegment({}), {}));
  h.Feed(Icmp("10.0.0.1", "10.0.0.2"));
  const TrafficSnapshot s = h.Snapshot();
  ASSERT_EQ(h.Count(), 4);
  auto locked = h.list.LockList();
  for (std::int32_t i = 0; i < 4; ++i) {
    const TZQPacketData bytes = locked.Get(i)->Captured();
    const std::optional<FlowView> flow =
        FlowOfDatagram(bytes.GetData(), static_cast<std::size_t>(bytes.GetDataLength()));
    ASSERT_TRUE(flow.has_value()) << i;
    bool forward = false;
    const ConversationKey key = MakeConversationKey(*flow, forward);
    EXPECT_TRUE(std::any_of(s.conversations.begin(), s.conversations.end(),
                            [&](const Conversation& c) { return c.key == key; }))
        << i;
  }
  EXPECT_FALSE(FlowOfDatagram(nullptr, 0).has_value());
  const std::uint8_t short_header[] = {0x45, 0, 0, 20};
  EXPECT_FALSE(FlowOfDatagram(short_header, sizeof short_header).has_value());
}

TEST(TrafficStats, CountOnlyCapturesAreCountedToo) {
  StatsHarness h;
  h.pipeline.SetCountOnly(true);
  h.Feed(Udp("10.0.0.1", 1, "10.0.0.2", 2));
  h.Feed(fixtures::Ipv6(17, fixtures::UdpMessage(5, 6, fixtures::Pattern(4))));
  EXPECT_EQ(h.Count(), 0);
  const TrafficSnapshot s = h.Snapshot();
  EXPECT_EQ(s.Datagrams(), 2u);
  ASSERT_EQ(s.conversations.size(), 2u);
  EXPECT_TRUE(std::any_of(s.conversations.begin(), s.conversations.end(),
                          [](const Conversation& c) { return c.key.version == 6; }));
}

TEST(TrafficStats, StoredRecordsAreCountedThroughTrimsAndClearsOfTheStore) {
  // The counting thread reads each record from the store after it is
  // published. A capture thread storing several times the store's bound
  // (trims all along) while another thread clears the store now and then:
  // every datagram counted once, none lost, whatever the store kept.
  StatsHarness h;
  h.pipeline.SetPublishing(PacketPipeline::Publishing::Batched);
  const Bytes a = Udp("10.0.0.1", 1000, "10.0.0.2", 53, 20);
  const Bytes b = Icmp("10.0.0.2", "10.0.0.3");
  constexpr int kDatagrams = 5 * PacketList::PacketListLimit / 2;
  std::atomic<bool> done{false};
  std::thread capture([&] {
    for (int n = 0; n < kDatagrams; ++n) {
      h.pipeline.ProcessPacket(n % 3 == 0 ? b.data() : a.data(), n % 3 == 0 ? b.size() : a.size(),
                               kWhen);
      if (n % 1024 == 1023) h.pipeline.Flush(TrafficStats::Handing::IfDue);
    }
    h.pipeline.Flush();
    done = true;
  });
  int clears = 0;
  while (!done) {
    h.list.ClearPacketList();
    ++clears;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  capture.join();
  EXPECT_GT(clears, 0);
  const TrafficSnapshot s = h.stats.Snapshot();
  EXPECT_EQ(s.lost, 0u);
  EXPECT_EQ(s.Datagrams(), static_cast<std::uint64_t>(kDatagrams));
  const Conversation* udp = Find(s, 17, 53);
  ASSERT_NE(udp, nullptr);
  EXPECT_EQ(udp->a_to_b.datagrams + udp->b_to_a.datagrams,
            static_cast<std::uint64_t>(kDatagrams - (kDatagrams + 2) / 3));
}

TEST(TrafficStats, ReadingTheStatisticsDuringAFloodDoesNotWaitForItsEnd) {
  // The overview refreshes while a capture stores without pause: each read
  // waits only for what was handed over before it, not for the flood to end
  // (which here comes only when the reads are done, or at a cap that tells
  // that they waited for it).
  StatsHarness h;
  h.pipeline.SetPublishing(PacketPipeline::Publishing::Batched);
  const Bytes datagram = Udp("10.0.0.1", 1, "10.0.0.2", 2);
  constexpr int kCap = 20'000'000;
  std::atomic<bool> stop{false};
  int stored = 0;
  std::thread capture([&] {
    while (!stop && stored < kCap) {
      h.pipeline.ProcessPacket(datagram.data(), datagram.size(), kWhen);
      if (++stored % 1024 == 0) h.pipeline.Flush(TrafficStats::Handing::IfDue);
    }
    h.pipeline.Flush();
  });
  std::uint64_t last = 0;
  for (int read = 0; read < 20; ++read) {
    const std::uint64_t seen = h.stats.Snapshot().Datagrams();
    EXPECT_GE(seen, last);
    last = seen;
  }
  stop = true;
  capture.join();
  EXPECT_LT(stored, kCap);
  EXPECT_EQ(h.stats.Snapshot().Datagrams(), static_cast<std::uint64_t>(stored));
}

TEST(TrafficStats, APipelineThatGoesCountsWhatItPublishedAndLetsGoOfTheStore) {
  TrafficStats stats;
  PacketList list;
  FilterSettings filters;
  const Bytes datagram = Udp("10.0.0.1", 1, "10.0.0.2", 2);
  {
    PacketPipeline pipeline(list, filters);
    pipeline.SetStats(&stats);
    // Published one by one and never flushed: counted when it goes.
    for (int n = 0; n < 3; ++n) pipeline.ProcessPacket(datagram.data(), datagram.size(), kWhen);
  }
  EXPECT_EQ(stats.Snapshot().Datagrams(), 3u);
  // Stored later without the statistics: the store is theirs no more.
  PacketPipeline other(list, filters);
  other.ProcessPacket(datagram.data(), datagram.size(), kWhen);
  list.ClearPacketList();
  EXPECT_EQ(stats.Snapshot().Datagrams(), 3u);
  EXPECT_EQ(list.Count(), 0);
}

TEST(TrafficStats, FoldingAtTheBoundKeepsEveryDatagramCounted) {
  constexpr std::size_t kLimit = 10;
  StatsHarness h(kLimit);
  // 25 conversations from one client to as many servers; the first one
  // stays busy, so it is never folded.
  std::uint64_t sent = 0;
  for (int n = 0; n < 25; ++n) {
    const std::string server = "10.1.0." + std::to_string(n + 1);
    h.Feed(Udp("10.0.0.1", 1000, server.c_str(), 53));
    h.Feed(Udp("10.0.0.1", 1000, "10.1.0.1", 53));
    sent += 2;
  }
  const TrafficSnapshot s = h.Snapshot();
  EXPECT_LE(s.conversations.size(), kLimit);
  EXPECT_GT(s.folded_conversations, 0u);
  EXPECT_EQ(s.conversations.size() + s.folded_conversations, 25u);
  EXPECT_NE(Find(s, 17, 53), nullptr);
  std::uint64_t listed = s.other.a_to_b.datagrams + s.other.b_to_a.datagrams;
  for (const Conversation& c : s.conversations) listed += c.a_to_b.datagrams + c.b_to_a.datagrams;
  EXPECT_EQ(listed, sent);
  // The client's endpoint still counts every datagram it sent.
  const auto client = std::find_if(s.endpoints.begin(), s.endpoints.end(),
                                   [](const auto& e) { return e.first == V4("10.0.0.1"); });
  ASSERT_NE(client, s.endpoints.end());
  EXPECT_EQ(client->second.sent.datagrams, sent);
}

TEST(TrafficStats, SecondsKeepTheWindowAndDirectionsFollowTheLocalAddresses) {
  StatsHarness h;
  h.stats.SetLocalAddresses({V4("10.0.0.1")});
  const Bytes out = Udp("10.0.0.1", 1, "10.0.0.2", 2);
  const Bytes in = Udp("10.0.0.2", 2, "10.0.0.1", 1);
  const Bytes neither = Udp("10.0.0.3", 2, "10.0.0.4", 1);
  const Bytes loopback = Udp("127.0.0.1", 2, "127.0.0.1", 1);
  h.Feed(out, std::nullopt, {1000, 0});
  h.Feed(in, std::nullopt, {1002, 5});
  h.Feed(neither, std::nullopt, {1002, 7});
  h.Feed(loopback, std::nullopt, {1002, 9});
  // Out of order but inside the window: counted in its own second.
  h.Feed(in, std::nullopt, {1001, 0});
  TrafficSnapshot s = h.Snapshot();
  ASSERT_EQ(s.seconds.size(), 3u);
  EXPECT_EQ(s.seconds[0].second, 1000);
  auto at = [](const TrafficSecond& t, Direction d) {
    return t.counts[static_cast<int>(d)][static_cast<int>(ChartProtocol::Udp)].datagrams;
  };
  EXPECT_EQ(at(s.seconds[0], Direction::Out), 1u);
  EXPECT_EQ(at(s.seconds[1], Direction::In), 1u);
  EXPECT_EQ(at(s.seconds[2], Direction::In), 1u);
  EXPECT_EQ(at(s.seconds[2], Direction::Unknown), 1u);
  EXPECT_EQ(at(s.seconds[2], Direction::Out), 1u);  // loopback is this host's

  // Far later: the window moves on, the totals keep everything; a datagram
  // older than the window counts in the totals only.
  h.Feed(out, std::nullopt, {5000, 0});
  h.Feed(out, std::nullopt, {1000, 0});
  s = h.Snapshot();
  ASSERT_EQ(s.seconds.size(), static_cast<std::size_t>(TrafficRates::kSeconds));
  EXPECT_EQ(s.seconds.back().second, 5000);
  EXPECT_EQ(s.seconds.front().second, 5000 - TrafficRates::kSeconds + 1);
  EXPECT_EQ(s.seconds.back().Total().datagrams, 1u);
  EXPECT_EQ(s.Datagrams(), 7u);

  h.stats.Clear();
  EXPECT_EQ(h.stats.Snapshot().Datagrams(), 0u);
  EXPECT_TRUE(h.stats.Snapshot().seconds.empty());
}

TEST(TrafficStats, AFileTakesItsFirstSourceAsThisHost) {
  StatsHarness h;
  h.stats.SetFirstSourceLocal();
  h.Feed(Udp("10.0.0.9", 1, "10.0.0.2", 2));
  h.Feed(Udp("10.0.0.2", 2, "10.0.0.9", 1));
  h.Feed(Udp("127.0.0.1", 2, "127.0.0.2", 1));
  const TrafficSecond totals = h.Snapshot().totals;
  auto udp = [&](Direction d) {
    return totals.counts[static_cast<int>(d)][static_cast<int>(ChartProtocol::Udp)].datagrams;
  };
  EXPECT_EQ(udp(Direction::Out), 1u);
  EXPECT_EQ(udp(Direction::In), 1u);
  EXPECT_EQ(udp(Direction::Unknown), 1u);
}

TEST(TrafficStats, AHandOffThatReadsTheStatisticsDoesNotWaitForItsOwnCapture) {
  // The window's update may read the statistics while the capture thread
  // waits for it: reading must not wait for the capture thread. What it
  // reads lags until the capture's next flush, after which it is whole.
  StatsHarness h;
  std::vector<std::uint64_t> seen;
  h.pipeline.SetHandOff([&](std::int32_t) { seen.push_back(h.stats.Snapshot().Datagrams()); });
  h.Feed(Udp("10.0.0.1", 1, "10.0.0.2", 2));
  h.Feed(Udp("10.0.0.1", 1, "10.0.0.2", 2));
  h.pipeline.SetPublishing(PacketPipeline::Publishing::Batched);
  h.Feed(Udp("10.0.0.1", 1, "10.0.0.2", 2));
  h.pipeline.Flush();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 3u);
}

TEST(TrafficStats, ACaptureThreadFarAheadOfTheCountingLosesNothingSilently) {
  // Many batches handed over at once, from another thread than the reader.
  TrafficStats stats;
  const Bytes datagram = Udp("10.0.0.1", 1, "10.0.0.2", 2);
  const std::optional<FlowView> flow = FlowOfDatagram(datagram.data(), datagram.size());
  ASSERT_TRUE(flow.has_value());
  constexpr std::uint64_t kCounted = 20 * TrafficStats::kBatch + 7;
  std::thread writer([&] {
    for (std::uint64_t n = 0; n < kCounted; ++n) stats.Count(*flow, kWhen, 0);
    stats.HandOver();
  });
  writer.join();
  const TrafficSnapshot s = stats.Snapshot();
  EXPECT_EQ(s.Datagrams() + s.lost, kCounted);
  EXPECT_EQ(s.lost, 0u);
  ASSERT_EQ(s.conversations.size(), 1u);
}

TEST(TrafficStats, ABusyCaptureHandsOverWhenDueAndEverythingAtItsEnd) {
  // Once a read, the notes go only when kHandOverInterval has passed since
  // the last hand-over (or a batch is full); a capture that ends or waits
  // hands over everything.
  TrafficStats stats;
  const Bytes datagram = Udp("10.0.0.1", 1, "10.0.0.2", 2);
  const std::optional<FlowView> flow = FlowOfDatagram(datagram.data(), datagram.size());
  ASSERT_TRUE(flow.has_value());
  stats.Count(*flow, kWhen, 0);
  stats.HandOver(TrafficStats::Handing::IfDue);  // the first is due at once
  EXPECT_EQ(stats.Snapshot().Datagrams(), 1u);
  stats.Count(*flow, kWhen, 0);
  stats.HandOver(TrafficStats::Handing::IfDue);
  // Not due yet, unless this machine was slow enough that it is.
  const std::uint64_t seen = stats.Snapshot().Datagrams();
  EXPECT_TRUE(seen == 1u || seen == 2u) << seen;
  std::this_thread::sleep_for(TrafficStats::kHandOverInterval + std::chrono::milliseconds(5));
  stats.HandOver(TrafficStats::Handing::IfDue);
  EXPECT_EQ(stats.Snapshot().Datagrams(), 2u);
  stats.Count(*flow, kWhen, 0);
  stats.HandOver();
  EXPECT_EQ(stats.Snapshot().Datagrams(), 3u);
  // A full batch goes by itself.
  for (std::size_t n = 0; n < TrafficStats::kBatch; ++n) stats.Count(*flow, kWhen, 0);
  EXPECT_EQ(stats.Snapshot().Datagrams(), 3u + TrafficStats::kBatch);
}

TEST(TrafficStats, DatagramsHoursApartAreAllCounted) {
  // A file with a gap of hours: the notes of one batch keep times near its
  // first, so the later datagram starts a batch of its own.
  TrafficStats stats;
  const Bytes datagram = Udp("10.0.0.1", 1, "10.0.0.2", 2);
  const std::optional<FlowView> flow = FlowOfDatagram(datagram.data(), datagram.size());
  ASSERT_TRUE(flow.has_value());
  stats.Count(*flow, {1700000000, 5}, 0);
  stats.Count(*flow, {1700007200, 6}, 0);
  stats.Count(*flow, {1700000000, 7}, 0);
  stats.HandOver();
  const TrafficSnapshot s = stats.Snapshot();
  EXPECT_EQ(s.Datagrams(), 3u);
  ASSERT_EQ(s.conversations.size(), 1u);
  EXPECT_EQ(s.conversations[0].first.sec, 1700000000);
  EXPECT_EQ(s.conversations[0].first.usec, 5);
  EXPECT_EQ(s.conversations[0].last.sec, 1700007200);
}

TEST(TrafficStats, DnsAnswersAreKeptForTheNamesWithinTheirBound) {
  StatsHarness h;
  h.Feed(Udp("10.0.0.53", 53, "10.0.0.1", 40000, 30));
  h.Feed(Udp("10.0.0.1", 40000, "10.0.0.53", 53, 30));  // a question: not kept
  h.Feed(Udp("10.0.0.7", 5353, "224.0.0.251", 5353, 40));
  h.pipeline.Flush();
  const std::vector<std::string> answers = h.stats.TakeDnsAnswers();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].size(), 30u);
  EXPECT_EQ(answers[1].size(), 40u);
  EXPECT_TRUE(h.stats.TakeDnsAnswers().empty());

  for (std::size_t n = 0; n < TrafficStats::kDnsAnswerLimit + 5; ++n) {
    h.Feed(Udp("10.0.0.53", 53, "10.0.0.1", 40000, 30));
  }
  EXPECT_EQ(h.Snapshot().dns_dropped, 5u);
  EXPECT_EQ(h.stats.TakeDnsAnswers().size(), TrafficStats::kDnsAnswerLimit);
}

}  // namespace
}  // namespace lumacap
