// The desktop program's overview of a capture file, for a comparison with
// another tool's tables: opens FILE as File > Open does, with Statistics >
// Overview open beside the list, waits until the file has been read and
// the window has refreshed, and saves the Conversations and Endpoints
// tables as Save as CSV writes them (every row, largest first).
//
//   overview_check FILE CONVERSATIONS.csv ENDPOINTS.csv
//
// bench/stats_check.sh runs it on the 1,000,000-datagram mix and compares
// the tables with tshark's through tests/tools/stats_vs_tshark.py --csv.

#include <QApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "gui/form_main.h"
#include "gui/overview/overview_window.h"
#include "gui/overview/stats_table_model.h"
#include "gui/overview/stats_table_panel.h"
#include "gui/packet_list_model.h"
#include "run_events.h"

int main(int argc, char** argv) {
  using namespace lumacap;
  QApplication app(argc, argv);
  if (argc != 4) {
    std::fprintf(stderr, "usage: overview_check FILE CONVERSATIONS.csv ENDPOINTS.csv\n");
    return 2;
  }
  TFormMain form({});
  form.resize(1000, 700);
  form.show();
  form.MainMenuOverviewClick();
  QApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  if (!form.OpenCaptureFile(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "the file could not be opened\n");
    return 1;
  }
  RunEventsUntil([&] { return !form.Opening() && !form.LoadingFile(); });
  const double read_s = clock.nsecsElapsed() / 1e9;
  // The window's own refresh, as a user would see it after the file is read.
  OverviewWindow* overview = form.Overview();
  const qint64 refreshed_at = clock.elapsed() + OverviewWindow::kRefreshMilliseconds + 100;
  RunEventsUntil([&] { return clock.elapsed() >= refreshed_at; });
  const double refresh_started = clock.nsecsElapsed() / 1e9;
  overview->Refresh();
  const double refresh_s = clock.nsecsElapsed() / 1e9 - refresh_started;

  bool saved = true;
  for (const auto& [panel, path] : {std::pair{overview->ConversationsPanel(), argv[2]},
                                    {overview->EndpointsPanel(), argv[3]}}) {
    const FileResult result = panel->WriteCsv(QString::fromLocal8Bit(path));
    if (!result.ok) {
      std::fprintf(stderr, "%s: %s\n", path, result.reason.c_str());
      saved = false;
    }
  }
  std::printf(
      "read in %.2f s, %d rows in the list, %d conversations and %d endpoints shown; "
      "one refresh of the overview %.0f ms\n",
      read_s, form.ListModel()->rowCount(), overview->ConversationsPanel()->Model()->rowCount(),
      overview->EndpointsPanel()->Model()->rowCount(), refresh_s * 1000);
  return saved ? 0 : 1;
}
