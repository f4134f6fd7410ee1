#include "gui/dialog_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstdint>

#include "core/floor_half.h"

namespace lumacap {

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  // Half of the difference of two ints always fits an int again.
  const int left =
      area.x() + static_cast<int>(FloorHalf(std::int64_t{area.width()} - window.width()));
  const int top =
      area.y() + static_cast<int>(FloorHalf(std::int64_t{area.height()} - window.height()));
  // The client area is placed, never the frame: move() places the frame by
  // the frame size last reported, which the window system tells only once a
  // window is mapped, so a dialog shown again landed a title bar lower than
  // on its first showing.
  window.setGeometry(left, top, window.width(), window.height());
}

}  // namespace lumacap
