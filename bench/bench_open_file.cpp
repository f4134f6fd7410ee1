// How long the desktop program takes to open a capture file (Open capture:
// every datagram through the pipeline into the store, the shown window
// following once a frame, Autoscroll on, the newest 100000 kept) next to
// lumacap-cli reading the same file, and how soon a click on a row shows its
// payload while the file is read.
//
//   bench_open_file FILE [LUMACAP_CLI]
//
//   python3 ../shared/tools/gen_pcap.py /tmp/mix1m.pcap 1000000 --seed 1
//   build-rel/bench/bench_open_file /tmp/mix1m.pcap build-rel/lumacap-cli
//
// Best of three for each time. The clicks are posted from another thread
// every 20 ms, as input arrives, and timed from the post until the pane has
// painted the payload (selection_timing.h, as bench_gui and the soak's
// probe). Run a Release or RelWithDebInfo build on an otherwise idle machine.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "run_events.h"
#include "selection_timing.h"

namespace {

using namespace lumacap;
using Clock = std::chrono::steady_clock;

struct OpenFigures {
  double seconds = 0;
  int rows = 0;
  std::vector<double> clicks_ms;  // with clicks only
  int empty = 0;                  // clicks whose pane showed nothing
  double progress_shown_s = -1;   // when the progress dialog showed itself
  int progress_last = 0;          // its last value, of 1000
};

// Opens the file in a fresh shown window and waits until it has been read;
// with `clicks`, another thread posts a click on a visible row every 20 ms
// meanwhile.
OpenFigures Open(const QString& file, bool clicks) {
  TFormMain form({});
  form.resize(1000, 700);
  form.show();
  QApplication::processEvents();

  OpenFigures figures;
  std::mutex lock;
  std::atomic<bool> stop{false};
  std::atomic<int> pending{0};
  std::thread clicker;
  if (clicks) {
    clicker = std::thread([&] {
      for (int i = 0; !stop; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (pending > 0) continue;  // one click at a time, as a hand would
        const Clock::time_point posted = Clock::now();
        ++pending;
        QMetaObject::invokeMethod(
            &form,
            [&, posted, i] {
              --pending;
              // Only clicks while the file is read count.
              if (!form.LoadingFile() || form.ListModel()->rowCount() == 0) return;
              const bool shown =
                  bench::ClickAndShow(*form.ListViewSniffer, *form.MemoPacketData, i % 2);
              const double took =
                  std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
              const std::lock_guard<std::mutex> guard(lock);
              if (shown) {
                figures.clicks_ms.push_back(took);
              } else {
                ++figures.empty;
              }
            },
            Qt::QueuedConnection);
      }
    });
  }

  QElapsedTimer clock;
  QTimer progress;
  QObject::connect(&progress, &QTimer::timeout, [&] {
    const QProgressDialog* dialog = form.LoadProgress();
    if (dialog == nullptr || !dialog->isVisible()) return;
    if (figures.progress_shown_s < 0) figures.progress_shown_s = clock.nsecsElapsed() / 1e9;
    figures.progress_last = dialog->value();
  });
  progress.start(10);
  clock.start();
  if (!form.OpenCaptureFile(file)) {
    std::fprintf(stderr, "the file could not be opened\n");
    std::exit(1);
  }
  RunEventsUntil([&] { return !form.Opening() && !form.LoadingFile(); });
  figures.seconds = clock.nsecsElapsed() / 1e9;
  figures.rows = form.ListModel()->rowCount();
  stop = true;
  if (clicker.joinable()) clicker.join();
  QApplication::processEvents();
  return figures;
}

double CliSeconds(const QString& cli, const QString& file) {
  QProcess process;
  QElapsedTimer clock;
  clock.start();
  process.start(cli, {"-q", "-r", file});
  if (!process.waitForFinished(600000) || process.exitCode() != 0) {
    std::fprintf(stderr, "lumacap-cli failed: %s\n", process.readAllStandardError().constData());
    std::exit(1);
  }
  return clock.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_open_file FILE [LUMACAP_CLI]\n");
    return 2;
  }
  const QString file = QString::fromLocal8Bit(argv[1]);

  double window = 0;
  int rows = 0;
  for (int run = 0; run < 3; ++run) {
    const OpenFigures figures = Open(file, false);
    window = run == 0 ? figures.seconds : std::min(window, figures.seconds);
    rows = figures.rows;
  }
  std::printf("open in the window: %.2f s (%d rows kept)\n", window, rows);
  if (argc > 2) {
    double cli = 0;
    for (int run = 0; run < 3; ++run) {
      const double seconds = CliSeconds(QString::fromLocal8Bit(argv[2]), file);
      cli = run == 0 ? seconds : std::min(cli, seconds);
    }
    std::printf("lumacap-cli -q -r: %.2f s; the window takes %.2f times as long\n", cli,
                window / cli);
  }

  const OpenFigures clicked = Open(file, true);
  if (clicked.progress_shown_s >= 0) {
    std::printf("progress dialog shown after %.2f s, at %d of 1000 when last seen\n",
                clicked.progress_shown_s, clicked.progress_last);
  }
  const bench::SelectionFigures f = bench::Summarize(clicked.clicks_ms);
  std::printf(
      "open with a click every 20 ms: %.2f s; click to its painted payload while reading: "
      "median %.2f ms, 99%% %.2f ms, max %.2f ms (%d clicks, %d showed nothing)\n",
      clicked.seconds, f.median_ms, f.p99_ms, f.max_ms, f.samples, clicked.empty);
  return 0;
}
