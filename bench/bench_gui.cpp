// What the desktop program keeps up with: datagrams replayed from a capture
// file through the real capture thread and its blocking hand-off into the
// shown main window (offscreen, Autoscroll on), with the list empty and with
// 100000 rows in it; the cost of one hand-off (UpdateListView), of one frame
// that tells the view of new rows, and of painting the visible rows; and how
// soon a selection shows its payload with 100000 rows in the store, in an idle
// window and while a capture streams into it at full speed.
//
//   bench_gui [CAPTURE_FILE]
//
// Without a file it writes 300000 UDP datagrams to /tmp. Figures go to
// stdout. Run a Release or RelWithDebInfo build on an otherwise idle machine.

#include <pcap/dlt.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/main_thread_sync.h"
#include "core/packet_pipeline.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "run_events.h"
#include "selection_timing.h"
#include "support/capture_files.h"
#include "support/datagram_builder.h"
#include "support/link_frames.h"

namespace {

using namespace lumacap;

constexpr int kGeneratedDatagrams = 300000;

std::string WriteBenchFile() {
  const std::string path = "/tmp/lumacap_bench_gui.pcap";
  try {
    fixtures::PcapWriter file(path, DLT_EN10MB);
    for (int i = 0; i < kGeneratedDatagrams; ++i) {
      // Payloads of 20 to 400 bytes, like DNS, small requests and acknowledged data.
      const fixtures::Bytes payload =
          fixtures::Pattern(static_cast<std::size_t>(20 + (i * 37) % 380));
      const fixtures::Bytes datagram =
          fixtures::UdpIpDatagram(static_cast<std::uint16_t>(30000 + i % 1000), 53, payload);
      file.Write({fixtures::Frame(DLT_EN10MB, datagram), 1700000000 + i / 1000, (i % 1000) * 1000});
    }
    file.Close();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), e.what());
    std::exit(1);
  }
  return path;
}

void Prefill(TFormMain& form, int rows) {
  PacketPipeline pipeline(*form.PacketList, form.Filters,
                          [&form](std::int32_t count) { form.UpdateListView(count); });
  const fixtures::Bytes datagram = fixtures::UdpIpDatagram(1, 2, fixtures::Pattern(100));
  for (int i = 0; i < rows; ++i) {
    pipeline.ProcessPacket(datagram.data(), datagram.size(), CaptureTimeNow());
  }
  form.ListViewSniffer->FlushPendingRows();
}

// Shows the window at a fixed size with `rows` rows in its list.
void ShowWithRows(TFormMain& form, int rows) {
  form.resize(1000, 700);
  form.show();
  QApplication::processEvents();
  Prefill(form, rows);
}

// Starts the window's capture; a benchmark without one has nothing to say.
void StartOrExit(TFormMain& form) {
  form.MainMenuStartClick();
  // The capture is set up off the window's thread.
  RunEventsUntil([&] { return !form.Opening(); });
  if (!form.ThreadSniffer) {
    std::fprintf(stderr, "the capture did not start\n");
    std::exit(1);
  }
}

// The blocking hand-off alone: a worker thread, one queued call per
// datagram that does nothing.
double BareHandOffRate(int calls) {
  QObject receiver;
  MainThreadSync* sync_ptr = nullptr;
  MainThreadSync sync([&receiver, &sync_ptr] {
    QMetaObject::invokeMethod(
        &receiver, [&sync_ptr] { sync_ptr->RunPending(); }, Qt::QueuedConnection);
  });
  sync_ptr = &sync;
  std::atomic<bool> done{false};
  const std::function<void()> nothing = [] {};
  QElapsedTimer clock;
  clock.start();
  std::thread worker([&] {
    for (int i = 0; i < calls; ++i) sync.Run(nothing);
    done = true;
  });
  RunEventsUntil([&] { return done.load(); });
  worker.join();
  return calls / (clock.nsecsElapsed() / 1e9);
}

// For comparison: Qt's own blocking queued call, one per datagram.
double QtBlockingCallRate(int calls) {
  QObject receiver;
  std::atomic<bool> done{false};
  QElapsedTimer clock;
  clock.start();
  std::thread worker([&] {
    for (int i = 0; i < calls; ++i) {
      QMetaObject::invokeMethod(
          &receiver, [] {}, Qt::BlockingQueuedConnection);
    }
    done = true;
  });
  RunEventsUntil([&] { return done.load(); });
  worker.join();
  return calls / (clock.nsecsElapsed() / 1e9);
}

struct ReplayFigures {
  double rate = 0;
  std::uint64_t stored = 0;
  double seconds = 0;
};

ReplayFigures Replay(const std::string& file, int prefill) {
  TFormMain form({});
  ShowWithRows(form, prefill);
  form.CaptureOptions.file = file;
  QElapsedTimer clock;
  ReplayFigures figures;
  bool measured = false;
  const auto measure = [&] {
    if (measured || !form.ThreadSniffer || !form.ThreadSniffer->Finished()) return;
    measured = true;
    figures.seconds = clock.nsecsElapsed() / 1e9;
    figures.stored = form.ThreadSniffer->Stats().pipeline.stored;
  };
  // The window stops a capture whose file has ended by itself; its Stop
  // announces itself while the finished capture still exists.
  QObject::connect(&form, &TFormMain::StatusTextChanged, &form, [&](const QString&) { measure(); });
  clock.start();
  StartOrExit(form);
  RunEventsUntil([&] {
    measure();
    return measured;
  });
  figures.rate = figures.stored / figures.seconds;
  if (form.ThreadSniffer) form.MainMenuStopClick();
  return figures;
}

struct CostFigures {
  double update_ns = 0;  // one UpdateListView
  double frame_us = 0;   // one frame telling the view of 1500 new rows
  double paint_ms = 0;   // one repaint of the visible rows
};

CostFigures Costs(int prefill) {
  TFormMain form({});
  ShowWithRows(form, prefill);
  CostFigures figures;

  constexpr int kUpdates = 1000000;
  QElapsedTimer clock;
  clock.start();
  for (int i = 0; i < kUpdates; ++i) form.UpdateListView(prefill);
  figures.update_ns = static_cast<double>(clock.nsecsElapsed()) / kUpdates;

  // A frame's worth of datagrams at 50,000 per second, trims included once
  // the store is full.
  PacketPipeline pipeline(*form.PacketList, form.Filters,
                          [&form](std::int32_t count) { form.UpdateListView(count); });
  const fixtures::Bytes datagram = fixtures::UdpIpDatagram(1, 2, fixtures::Pattern(100));
  constexpr int kFrames = 50;
  qint64 frame_ns = 0;
  for (int f = 0; f < kFrames; ++f) {
    for (int i = 0; i < 1500; ++i) {
      pipeline.ProcessPacket(datagram.data(), datagram.size(), CaptureTimeNow());
    }
    clock.restart();
    form.ListViewSniffer->FlushPendingRows();
    frame_ns += clock.nsecsElapsed();
  }
  figures.frame_us = frame_ns / 1e3 / kFrames;

  constexpr int kPaints = 100;
  clock.restart();
  for (int i = 0; i < kPaints; ++i) form.ListViewSniffer->viewport()->repaint();
  figures.paint_ms = clock.nsecsElapsed() / 1e6 / kPaints;
  return figures;
}

// How soon a click on a visible row shows its payload.
bool ClickAndShow(TFormMain& form, int which) {
  return bench::ClickAndShow(*form.ListViewSniffer, *form.MemoPacketData, which);
}

using bench::SelectionFigures;
using bench::Summarize;

// An idle window, scrolled to a different place before each click.
SelectionFigures SelectionIdle(int prefill) {
  TFormMain form({});
  ShowWithRows(form, prefill);
  std::vector<double> ms;
  QElapsedTimer clock;
  for (int i = 0; i < 500; ++i) {
    const int row = static_cast<int>((static_cast<long long>(i) * 7919) % prefill);
    form.ListViewSniffer->scrollTo(form.ListModel()->index(row, 0));
    QApplication::processEvents();
    clock.start();
    if (!ClickAndShow(form, i % 2)) {
      std::fprintf(stderr, "a click near row %d showed no payload\n", row);
      std::exit(1);
    }
    ms.push_back(clock.nsecsElapsed() / 1e6);
  }
  return Summarize(std::move(ms));
}

// A capture replays the file into the window at full speed (one blocking
// hand-off per datagram, Autoscroll on, the store full and trimming), again
// and again until 300 clicks were timed or 20 s have passed. Every
// 20 ms another thread posts a click on a visible row into the window's event
// queue, as input would arrive; the time counts from the post until the pane
// has painted the payload, so the wait behind queued hand-offs and frames is
// in it.
SelectionFigures SelectionWhileCapturing(const std::string& file, int prefill) {
  TFormMain form({});
  ShowWithRows(form, prefill);
  form.CaptureOptions.file = file;
  StartOrExit(form);
  using Clock = std::chrono::steady_clock;
  std::mutex lock;
  std::vector<double> ms;
  int empty = 0;
  std::atomic<bool> stop{false};
  std::atomic<int> pending{0};
  std::thread clicker([&] {
    for (int i = 0; !stop; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (pending > 0) continue;  // one click at a time, as a hand would
      const Clock::time_point posted = Clock::now();
      ++pending;
      QMetaObject::invokeMethod(
          &form,
          [&, posted, i] {
            --pending;
            // A selection after the capture has ended measures nothing.
            if (!form.ThreadSniffer || form.ThreadSniffer->Finished()) return;
            if (form.ListModel()->rowCount() == 0) return;
            const bool shown = ClickAndShow(form, i % 2);
            const double took =
                std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
            const std::lock_guard<std::mutex> guard(lock);
            if (shown) {
              ms.push_back(took);
            } else {
              ++empty;
            }
          },
          Qt::QueuedConnection);
    }
  });
  // The window stops the capture at the file's end; it is started again
  // (into the same full store) until enough clicks were timed.
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    RunEventsUntil([&] { return !form.ThreadSniffer; });
    {
      const std::lock_guard<std::mutex> guard(lock);
      if (ms.size() >= 300) break;
    }
    if (Clock::now() > give_up) break;
    form.MainMenuStartClick();
    RunEventsUntil([&] { return !form.Opening(); });
    if (!form.ThreadSniffer) break;
  }
  stop = true;
  clicker.join();
  QApplication::processEvents();
  if (empty > 0) std::fprintf(stderr, "%d selections showed no payload\n", empty);
  return Summarize(std::move(ms));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const std::string file = argc > 1 ? argv[1] : WriteBenchFile();

  // Best of three: the two threads ping-pong between the cores, so anything
  // else running shows at once.
  double bare = 0, qt = 0;
  for (int run = 0; run < 3; ++run) {
    bare = std::max(bare, BareHandOffRate(100000));
    qt = std::max(qt, QtBlockingCallRate(100000));
  }
  std::printf("blocking hand-off alone: %.0f/s (Qt's blocking queued call: %.0f/s)\n", bare, qt);
  for (int prefill : {0, PacketList::PacketListLimit}) {
    const ReplayFigures replay = Replay(file, prefill);
    std::printf("replay into the window, %6d rows before: %llu datagrams in %.2f s = %.0f/s\n",
                prefill, static_cast<unsigned long long>(replay.stored), replay.seconds,
                replay.rate);
  }
  for (int prefill : {1000, PacketList::PacketListLimit}) {
    const CostFigures costs = Costs(prefill);
    std::printf(
        "%6d rows: UpdateListView %.0f ns, frame of 1500 new rows %.0f us, "
        "repaint of the visible rows %.2f ms\n",
        prefill, costs.update_ns, costs.frame_us, costs.paint_ms);
  }
  const SelectionFigures idle = SelectionIdle(PacketList::PacketListLimit);
  std::printf(
      "click on a row to its painted payload, %d rows, idle: median %.2f ms, 99%% %.2f ms, "
      "max %.2f ms (%d samples)\n",
      PacketList::PacketListLimit, idle.median_ms, idle.p99_ms, idle.max_ms, idle.samples);
  const SelectionFigures busy = SelectionWhileCapturing(file, PacketList::PacketListLimit);
  std::printf(
      "click on a row to its painted payload, %d rows, during a full-speed capture: "
      "median %.2f ms, 99%% %.2f ms, max %.2f ms (%d samples)\n",
      PacketList::PacketListLimit, busy.median_ms, busy.p99_ms, busy.max_ms, busy.samples);
  return 0;
}
