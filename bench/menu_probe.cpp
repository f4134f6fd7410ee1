// Preloaded into the desktop program by bench/goals.sh (LD_PRELOAD, beside
// close_on_signal.so): every LUMACAP_PROBE_INTERVAL_MS milliseconds (200 by
// default) it presses the mouse on the first menu of the main window's menu
// bar, as a hand would, and times each press from the moment it is posted
// into the window's event queue until the menu is shown and has painted
// itself, so the wait behind queued hand-offs and frames is in the figure.
// Then it closes the menu again. SIGUSR1 prints the figures of the menus
// since the last report to standard error:
//
//   lumacap menu probe: N menus, median A ms, 99% B ms, max C ms, U unopened
//
// (U: presses that opened no menu). With LUMACAP_PROBE_OVERVIEW=1 it first
// opens Statistics > Overview, so that the overview's once-a-second update
// is in the figures. The program itself is unmodified; this only lets a
// script see how soon the window answers while it captures.

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "probe_loop.h"
#include "timing_figures.h"

namespace {

using Clock = ProbeLoop::Clock;

std::mutex samples_lock;
std::vector<double> samples_ms;
int unopened = 0;

// The press being timed; only the GUI thread touches these.
bool timing = false;
Clock::time_point pressed_at;

void Record(double ms) {
  const std::lock_guard<std::mutex> guard(samples_lock);
  if (ms >= 0) {
    samples_ms.push_back(ms);
  } else {
    ++unopened;
  }
}

// Watches the menu's paint events: the first one after a press lets the
// menu paint itself, takes the time and closes the menu.
class PaintWatch : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !timing) return false;
    timing = false;
    // Painted here, as the program would, so that its painting is in the time.
    static_cast<QObject*>(watched)->event(event);
    Record(std::chrono::duration<double, std::milli>(Clock::now() - pressed_at).count());
    auto* menu = static_cast<QMenu*>(watched);
    QMetaObject::invokeMethod(
        menu,
        [menu] {
          menu->hide();
          ProbeLoop::Finished();
        },
        Qt::QueuedConnection);
    return true;
  }
};

// The main window's menu bar and the first menu on it, if it is shown.
QMenu* FirstMenu(QMenuBar*& bar) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<QMainWindow*>(top);
    if (window == nullptr || !window->isVisible()) continue;
    // Not menuBar(): that would make one where there is none.
    bar = qobject_cast<QMenuBar*>(window->menuWidget());
    if (bar == nullptr) continue;
    for (QAction* each : bar->actions()) {
      if (each->menu() != nullptr && each->isVisible() && each->isEnabled()) return each->menu();
    }
  }
  return nullptr;
}

// Opens Statistics > Overview once, when asked to.
void OpenOverviewOnce(QMenuBar* bar) {
  static bool done = false;
  const char* wanted = std::getenv("LUMACAP_PROBE_OVERVIEW");
  if (done || wanted == nullptr || std::strcmp(wanted, "1") != 0) return;
  for (QAction* each : bar->actions()) {
    if (each->menu() == nullptr) continue;
    for (QAction* item : each->menu()->actions()) {
      if (item->text() == QStringLiteral("&Overview...")) {
        item->trigger();
        done = true;
        return;
      }
    }
  }
}

// On the GUI thread: one timed press, once the window shows its menus.
void OpenMenu(Clock::time_point posted, int) {
  if (!ProbeLoop::Running()) return;
  QMenuBar* bar = nullptr;
  QMenu* menu = FirstMenu(bar);
  if (menu == nullptr) {
    ProbeLoop::Finished();
    return;
  }
  OpenOverviewOnce(bar);
  static PaintWatch watch;
  static QPointer<QMenu> watched;
  if (watched != menu) {
    menu->installEventFilter(&watch);
    watched = menu;
  }
  const QPoint at = bar->actionGeometry(menu->menuAction()).center();
  const QPoint global = bar->mapToGlobal(at);
  timing = true;
  pressed_at = posted;
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(bar, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(bar, &release);
  if (!menu->isVisible() && timing) {
    timing = false;
    Record(-1);
    ProbeLoop::Finished();
  }
}

void Report() {
  std::vector<double> taken;
  int missed = 0;
  {
    const std::lock_guard<std::mutex> guard(samples_lock);
    taken.swap(samples_ms);
    std::swap(missed, unopened);
  }
  const lumacap::bench::TimingFigures f = lumacap::bench::Summarize(std::move(taken));
  std::fprintf(stderr,
               "lumacap menu probe: %d menus, median %.2f ms, 99%% %.2f ms, max %.2f ms, "
               "%d unopened\n",
               f.samples, f.median_ms, f.p99_ms, f.max_ms, missed);
  std::fflush(stderr);
}

__attribute__((constructor)) void InstallMenuProbe() { ProbeLoop::Start(200, OpenMenu, Report); }

}  // namespace
