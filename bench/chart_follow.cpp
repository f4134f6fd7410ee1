// How closely the overview's chart follows a flood on lo: the desktop
// program's window (offscreen) captures on lo with Statistics > Overview
// open, udp_flood sends RATE datagrams a second for SECONDS, and every time
// the chart changes this looks at what it shows against what had been sent
// by then.
//
//   unshare -n sh -c 'ip link set lo up && exec chart_follow BUILD RATE SECONDS'
//
// (root, in a network namespace of its own: lo is the only interface, the
// capture's choice.) BUILD is the build folder with lumacap-capture and
// bench/udp_flood. Prints when the chart first showed the flood and, over
// the chart's updates during the flood, how many seconds of the flood it
// was behind (the datagrams sent by then less those it showed, divided by
// the rate): median and most. Run a Release build on an idle machine.

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture_helper_process.h"
#include "gui/form_main.h"
#include "gui/overview/overview_window.h"
#include "gui/overview/traffic_chart.h"
#include "run_events.h"

int main(int argc, char** argv) {
  using namespace lumacap;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: chart_follow BUILD RATE SECONDS\n");
    return 2;
  }
  const QString build = QString::fromLocal8Bit(argv[1]);
  const double rate = std::stod(argv[2]);
  const int seconds = std::stoi(argv[3]);
  SetCaptureHelperPath((build + QStringLiteral("/lumacap-capture")).toStdString());

  TFormMain form({});
  form.resize(1000, 700);
  form.show();
  form.MainMenuOverviewClick();
  form.MainMenuStartClick();
  RunEventsUntil([&] { return !form.Opening(); });
  if (!form.ThreadSniffer) {
    std::fprintf(stderr, "the capture did not start\n");
    return 1;
  }
  const TrafficChart* chart = form.Overview()->Chart();

  QProcess flood;
  QElapsedTimer clock;
  flood.start(build + QStringLiteral("/bench/udp_flood"),
              {QString::number(rate, 'f', 0), QString::number(seconds)});
  if (!flood.waitForStarted()) {
    std::fprintf(stderr, "udp_flood did not start\n");
    return 1;
  }
  clock.start();

  double first_shown = -1;
  std::vector<double> behind;
  std::uint64_t last_shown = 0;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    std::uint64_t shown = 0;
    for (const TrafficSecond& second : chart->Seconds()) shown += second.Total().datagrams;
    if (shown == last_shown) return;
    last_shown = shown;
    const double elapsed = clock.nsecsElapsed() / 1e9;
    if (first_shown < 0) first_shown = elapsed;
    // Only while the flood is on: afterwards the chart catches up for good.
    if (elapsed < seconds) behind.push_back(elapsed - static_cast<double>(shown) / rate);
  });
  look.start();
  RunEventsUntil([&] { return flood.state() == QProcess::NotRunning; });
  // A last refresh or two to see the whole flood arrive.
  const qint64 until = clock.elapsed() + 2 * OverviewWindow::kRefreshMilliseconds + 200;
  RunEventsUntil([&] { return clock.elapsed() >= until; });
  look.stop();
  form.MainMenuStopClick();
  RunEventsUntil([&] { return !form.ThreadSniffer; });

  std::sort(behind.begin(), behind.end());
  const double median = behind.empty() ? -1 : behind[behind.size() / 2];
  const double most = behind.empty() ? -1 : behind.back();
  std::printf("%s", flood.readAllStandardOutput().constData());
  std::printf(
      "chart: first showed the flood after %.2f s; behind it by median %.2f s, at most "
      "%.2f s (%zu updates during the flood); %llu datagrams shown in all\n",
      first_shown, median, most, behind.size(), static_cast<unsigned long long>(last_shown));
  return 0;
}
