// Setting up a capture off the caller's thread: what the desktop program
// relies on so that its window never waits.
#include "capture/sniffer_opening.h"

#include <gtest/gtest.h>
#include <pcap/dlt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "capture/capture_source.h"
#include "loopback_traffic.h"
#include "support/capture_files.h"
#include "support/datagram_builder.h"
#include "support/link_frames.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

// Waits (bounded) for the opening to end.
bool EndsSoon(const SnifferOpening& opening) {
  for (int i = 0; i < 2000 && !opening.Done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return opening.Done();
}

TEST(SnifferOpening, GivesTheCaptureOrWhyNotAndWakesItsCaller) {
  const std::string file = fixtures::TempPath("opening-two.pcap");
  const fixtures::Bytes datagram = fixtures::UdpIpDatagram(5000, 53, fixtures::Text("q"));
  fixtures::WritePcap(file, DLT_EN10MB, 65535,
                      {{fixtures::EthernetFrame(datagram), 1700000000, 0},
                       {fixtures::EthernetFrame(datagram), 1700000001, 0}});
  PacketList list;
  std::atomic<int> woken{0};
  SnifferOpening opening(list, CaptureSourceOptions{"", file}, [&woken] { ++woken; });
  ASSERT_TRUE(EndsSoon(opening));
  SnifferOpening::Result result = opening.Take();
  ASSERT_NE(result.sniffer, nullptr);
  EXPECT_EQ(result.error_code, 0);
  EXPECT_EQ(result.sniffer->SourceName(), file);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_EQ(opening.Take().sniffer, nullptr);  // once

  SnifferOpening missing(list, CaptureSourceOptions{"", fixtures::TempPath("none.pcap")}, {});
  ASSERT_TRUE(EndsSoon(missing));
  const SnifferOpening::Result failed = missing.Take();
  EXPECT_EQ(failed.sniffer, nullptr);
  EXPECT_EQ(failed.error_code, ENOENT);
  EXPECT_NE(failed.error_text.find("No such file"), std::string::npos) << failed.error_text;
}

// A FIFO nobody writes waits for its header for ever; Cancel ends that
// wait, and the caller is not woken for a capture it gave up.
TEST(SnifferOpening, CancelEndsTheWaitForAFifosWriter) {
  const std::string fifo = fixtures::TempPath("opening-silent.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PacketList list;
  std::atomic<int> woken{0};
  SnifferOpening opening(list, CaptureSourceOptions{"", fifo}, [&woken] { ++woken; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(opening.Done());
  opening.Cancel();
  EXPECT_TRUE(EndsSoon(opening));
  EXPECT_EQ(opening.Take().sniffer, nullptr);
  EXPECT_EQ(woken.load(), 0);
}

// The set-up's thread may still run when its owner goes (the window
// closes): it ends by itself, and the store is never touched.
TEST(SnifferOpening, AnOpeningDroppedWhileItWaitsEndsByItself) {
  const std::string fifo = fixtures::TempPath("opening-dropped.fifo");
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  PacketList list;
  for (int i = 0; i < 20; ++i) {
    auto opening =
        std::make_unique<SnifferOpening>(list, CaptureSourceOptions{"", fifo}, [] { FAIL(); });
    if (i % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    opening.reset();
  }
  EXPECT_EQ(list.Count(), 0);
  // Time for the threads to see the cancel before the test's store goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

// A live capture set up on a passing thread keeps its helper after that
// thread has ended: the capture runs and stores what lo carries.
TEST(SnifferOpening, ALiveCaptureOutlivesTheThreadThatSetItUp) {
  PacketList list;
  SnifferOpening opening(list, CaptureSourceOptions{"lo", ""}, {});
  ASSERT_TRUE(EndsSoon(opening));
  SnifferOpening::Result result = opening.Take();
  ASSERT_NE(result.sniffer, nullptr) << result.error_text;
  // The set-up's thread is gone by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  result.sniffer->Resume();
  for (int i = 0; i < 3; ++i) test::SendUdp(41000, 41001, "opening");
  for (int i = 0; i < 400 && result.sniffer->Stats().pipeline.stored < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(result.sniffer->Stats().pipeline.stored, 3u);
  EXPECT_TRUE(result.sniffer->Stats().read_error.empty()) << result.sniffer->Stats().read_error;
  result.sniffer->Terminate();
  result.sniffer->WaitFor();
}

}  // namespace
}  // namespace lumacap
