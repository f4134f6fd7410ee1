#include "gui/dialog_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace lumacap {

void CentreOnScreen(QWidget& window) {
  const QScreen* screen = window.screen();
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->geometry();
  window.move(area.x() + FloorHalf(area.width() - window.width()),
              area.y() + FloorHalf(area.height() - window.height()));
}

}  // namespace lumacap
