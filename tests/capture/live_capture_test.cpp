// Live captures on the loopback interface of the test's own namespace, with
// traffic sent through the kernel.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "capture/main_thread_sync.h"
#include "capture/thread_sniffer.h"
#include "loopback_traffic.h"
#include "store_rows.h"
#include "support/capture_files.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using test::Row;

bool StartsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

TEST(LiveCapture, LoopbackTrafficGivesOneRowPerDatagramInOrder) {
  PacketList list;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", ""});
  ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  std::atomic<int> handed_off{0};
  std::atomic<std::int32_t> last_count{0};
  sniffer.SetHandOff([&](std::int32_t count) {
    ++handed_off;
    last_count = count;
  });
  sniffer.Resume();

  test::SendPing(0x4C55, 1, "ping-payload");
  test::SendUdp(40001, 40002, "udp-payload");
  test::TcpExchange(40003, 40004, "tcp data");

  // The exchange ends with the server's FIN and the client's ACK of it.
  auto closed = [&] {
    const std::vector<Row> rows = test::Rows(list);
    auto fin = std::find_if(rows.begin(), rows.end(),
                            [](const Row& r) { return StartsWith(r.info, "40004 > 40003 [FIN"); });
    return fin != rows.end() && std::any_of(fin + 1, rows.end(), [](const Row& r) {
             return StartsWith(r.info, "40003 > 40004 [ACK]");
           });
  };
  // Stats() is read here while the capture thread publishes it.
  ASSERT_TRUE(test::WaitFor([&] { return sniffer.Stats().pipeline.stored >= 9 && closed(); }));
  sniffer.Terminate();
  sniffer.WaitFor();

  const std::vector<Row> rows = test::Rows(list);
  ASSERT_GE(rows.size(), 9u);
  for (const Row& r : rows) {
    EXPECT_EQ(r.source, "127.0.0.1");
    EXPECT_EQ(r.destination, "127.0.0.1");
  }
  EXPECT_EQ(rows[0].protocol, "ICMP");
  EXPECT_EQ(rows[0].info, "Type=8 Code=0 (echo request)");
  EXPECT_EQ(rows[0].payload, "ping-payload");
  EXPECT_EQ(rows[0].length, 20 + 8 + 12);
  EXPECT_EQ(rows[1].info, "Type=0 Code=0 (echo reply)");
  EXPECT_EQ(rows[1].payload, "ping-payload");
  EXPECT_EQ(rows[2].protocol, "UDP");
  EXPECT_EQ(rows[2].info, "40001 > 40002");
  EXPECT_EQ(rows[2].payload, "udp-payload");
  EXPECT_EQ(rows[2].length, 20 + 8 + 11);
  EXPECT_TRUE(StartsWith(rows[3].info, "40003 > 40004 [SYN] Seq=")) << rows[3].info;
  EXPECT_TRUE(StartsWith(rows[4].info, "40004 > 40003 [SYN, ACK] Seq=")) << rows[4].info;
  EXPECT_TRUE(StartsWith(rows[5].info, "40003 > 40004 [ACK] Seq=")) << rows[5].info;

  // The data travels once, after the handshake; no datagram shows twice.
  std::set<std::string> seen;
  int data_rows = 0;
  for (std::size_t i = 3; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].protocol, "TCP");
    EXPECT_TRUE(seen.insert(rows[i].info).second) << "twice: " << rows[i].info;
    if (rows[i].payload == "tcp data") {
      ++data_rows;
      EXPECT_GE(i, 6u);
      EXPECT_TRUE(StartsWith(rows[i].info, "40003 > 40004 [PSH, ACK]")) << rows[i].info;
      EXPECT_EQ(rows[i].length, 20 + 20 + 8 + 12);  // a time stamp option in the header
    } else {
      EXPECT_EQ(rows[i].payload, "");
    }
  }
  EXPECT_EQ(data_rows, 1);

  const CaptureStats stats = sniffer.Stats();
  EXPECT_EQ(stats.pipeline.received, rows.size());
  EXPECT_EQ(stats.pipeline.stored, rows.size());
  EXPECT_EQ(stats.kernel_dropped, 0u);
  EXPECT_EQ(handed_off.load(), static_cast<int>(rows.size()));
  EXPECT_EQ(last_count.load(), static_cast<std::int32_t>(rows.size()));
}

TEST(LiveCapture, StopWithoutTrafficEndsWithinATimeOut) {
  PacketList list;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", ""});
  ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  sniffer.Resume();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(sniffer.Finished());
  const auto start = std::chrono::steady_clock::now();
  sniffer.Terminate();
  sniffer.WaitFor();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_TRUE(sniffer.Finished());
  EXPECT_TRUE(sniffer.Stats().read_error.empty());
  EXPECT_EQ(list.Count(), 0);
}

TEST(LiveCapture, StartStopStartAppendsToTheSameStore) {
  PacketList list;
  const char* payloads[] = {"first capture", "second capture"};
  for (int round = 0; round < 2; ++round) {
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", ""});
    ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
    sniffer.Resume();
    test::SendUdp(static_cast<std::uint16_t>(41000 + round), 41010, payloads[round]);
    ASSERT_TRUE(test::WaitFor([&] { return list.Count() == round + 1; }));
    sniffer.Terminate();
    sniffer.WaitFor();
  }
  const std::vector<Row> rows = test::Rows(list);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].payload, "first capture");
  EXPECT_EQ(rows[1].payload, "second capture");
}

// The main thread's side of a synchronous hand-off, as the desktop program
// has it: hand-offs wait until the main loop serves them, and Stop is pressed
// while one of them waits. Each update takes a millisecond, so that one turn
// of the main loop serves only a few of them and the capture is not over
// before Stop.
void StopWhileAHandOffWaits(const CaptureSourceOptions& source, int serve_first,
                            const std::function<void()>& traffic) {
  PacketList list;
  MainThreadSync sync{[] {}};
  int served = 0;  // main thread only
  TThreadSniffer sniffer(true, list, source);
  ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  sniffer.SetHandOff(
      [&](std::int32_t) {
        ++served;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      },
      &sync);
  sniffer.Resume();
  if (traffic) traffic();
  for (int i = 0; i < serve_first; ++i) {
    ASSERT_TRUE(test::WaitFor([&] { return sync.Waiting(); }));
    sync.RunPending();
  }
  ASSERT_TRUE(test::WaitFor([&] { return sync.Waiting(); }));
  // A hand-off waits now; Stop serves it instead of waiting for the thread,
  // and the thread stops after that datagram.
  const int before_stop = served;
  sniffer.Terminate();
  sniffer.WaitFor();
  EXPECT_TRUE(sniffer.Finished());
  EXPECT_EQ(served, before_stop + 1);
  EXPECT_EQ(list.Count(), served);
}

TEST(LiveCapture, StopWhileAHandOffWaitsOnTheMainThreadDoesNotDeadlock) {
  // A file keeps the capture thread busy at once; many rounds shake out races.
  const std::string path = fixtures::TempPath("handoff.pcap");
  const std::vector<fixtures::FileFrame> frames(
      50, {fixtures::UdpIpDatagram(1, 2, fixtures::Text("row"))});
  fixtures::WritePcap(path, DLT_RAW, 65535, frames);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    StopWhileAHandOffWaits(CaptureSourceOptions{"", path}, round % 4, {});
    if (HasFatalFailure()) return;
  }
  // And the same on a live interface.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    StopWhileAHandOffWaits(CaptureSourceOptions{"lo", ""}, 1, [round] {
      for (int i = 0; i < 8; ++i) {
        test::SendUdp(static_cast<std::uint16_t>(42000 + 10 * i + round), 42100, "a");
      }
    });
    if (HasFatalFailure()) return;
  }
}

TEST(LiveCapture, TerminateFromTheHandOffStoresNoFurtherDatagram) {
  const std::string path = fixtures::TempPath("count.pcap");
  const std::vector<fixtures::FileFrame> frames(
      3000, {fixtures::UdpIpDatagram(1, 2, fixtures::Text("row"))});
  fixtures::WritePcap(path, DLT_RAW, 65535, frames);
  for (int limit : {1, 10, 1024, 1025}) {
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", path});
    int rows = 0;
    sniffer.SetHandOff([&](std::int32_t) {
      if (++rows == limit) sniffer.Terminate();
    });
    sniffer.Resume();
    sniffer.WaitFor();
    EXPECT_EQ(list.Count(), limit);
    EXPECT_EQ(sniffer.Stats().pipeline.stored, static_cast<std::uint64_t>(limit));
  }
}

}  // namespace
}  // namespace lumacap
