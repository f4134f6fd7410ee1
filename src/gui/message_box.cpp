#include "gui/message_box.h"

#include "lumacap/version.h"

namespace lumacap {

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, QMessageBox::Icon icon,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, buttons, owner);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);

  const int result = box.exec();
  // exec() returns the standard button pressed; a box closed by the window
  // system answers with its escape button. Anything else counts as no answer.
  if (result <= 0 || !buttons.testFlag(static_cast<QMessageBox::StandardButton>(result))) {
    return QMessageBox::NoButton;
  }
  return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace lumacap
