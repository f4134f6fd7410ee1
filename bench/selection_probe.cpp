// Preloaded into the desktop program by the soak script (LD_PRELOAD, beside
// close_on_signal.so): it clicks a row of the packet list every
// LUMACAP_PROBE_INTERVAL_MS milliseconds (100 by default), as a hand would,
// and times each click from the moment it is posted into the window's event
// queue until the payload pane has painted the row's payload, so the wait
// behind queued hand-offs and frames is in the figure. SIGUSR1 prints the
// figures of the clicks since the last report to standard error:
//
//   lumacap selection probe: N clicks, median A ms, 99% B ms, max C ms, E empty
//
// The program itself is unmodified; this only lets a script see how the
// window answers while it captures for many minutes.

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "probe_loop.h"
#include "selection_timing.h"

namespace {

using Clock = ProbeLoop::Clock;

std::mutex samples_lock;
std::vector<double> samples_ms;
int empty_panes = 0;  // clicks whose pane showed nothing

template <typename T>
T* Find(const char* name) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (T* found = top->findChild<T*>(QString::fromLatin1(name))) return found;
  }
  return nullptr;
}

// On the GUI thread: one timed click, if the list has rows to click.
void ClickOnce(Clock::time_point posted, int count) {
  ProbeLoop::Finished();
  if (!ProbeLoop::Running()) return;
  auto* list = Find<QTableView>("ListViewSniffer");
  auto* pane = Find<QPlainTextEdit>("MemoPacketData");
  if (list == nullptr || pane == nullptr || !list->isVisible()) return;
  if (list->model() == nullptr || list->model()->rowCount() == 0) return;
  const bool shown = lumacap::bench::ClickAndShow(*list, *pane, count % 2);
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
  const std::lock_guard<std::mutex> guard(samples_lock);
  if (shown) {
    samples_ms.push_back(took);
  } else {
    ++empty_panes;
  }
}

void Report() {
  std::vector<double> taken;
  int empty = 0;
  {
    const std::lock_guard<std::mutex> guard(samples_lock);
    taken.swap(samples_ms);
    std::swap(empty, empty_panes);
  }
  const lumacap::bench::SelectionFigures f = lumacap::bench::Summarize(std::move(taken));
  std::fprintf(stderr,
               "lumacap selection probe: %d clicks, median %.2f ms, 99%% %.2f ms, max %.2f ms, "
               "%d empty\n",
               f.samples, f.median_ms, f.p99_ms, f.max_ms, empty);
  std::fflush(stderr);
}

__attribute__((constructor)) void InstallSelectionProbe() {
  ProbeLoop::Start(100, ClickOnce, Report);
}

}  // namespace
