#pragma once

#include <QApplication>

namespace lumacap {

// The hourglass for a command that keeps the GUI thread busy. It is put back
// on every path out of the command, also when the command fails.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

  // Puts the normal cursor back early, e.g. before a message box the user
  // must answer.
  void Restore() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }

 private:
  bool active_ = true;
};

}  // namespace lumacap
