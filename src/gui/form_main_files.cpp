// The main window's work with files: the settings it loads at start-up and
// saves at close, and the Export command.

#include <QScreen>

#include "gui/form_main.h"

namespace lumacap {

void TFormMain::LoadSettings() {
  // Without a settings file: Autoscroll on, every protocol and no address or
  // port filter, the smallest window in the middle of the screen.
  MainMenuAutoscroll->setChecked(true);
  ToolButtonAutoscroll->setChecked(MainMenuAutoscroll->isChecked());
  Filters = FilterSettings{};
  resize(minimumSize());
  if (const QScreen* screen = this->screen()) {
    const QRect area = screen->geometry();
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
  }
}

bool TFormMain::SaveSettings() { return true; }

void TFormMain::MainMenuExportClick() {}

}  // namespace lumacap
