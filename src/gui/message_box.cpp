#include "gui/message_box.h"

#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "lumacap/version.h"

namespace lumacap {

QMessageBox::StandardButton ShowMessageBox(QWidget* owner, QMessageBox::Icon icon,
                                           const QString& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, buttons, owner);
  if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);

  const char* autoclose = std::getenv("LUMACAP_TEST_AUTOCLOSE_DIALOGS");
  if (autoclose != nullptr && autoclose[0] != '\0') {
    std::fprintf(stderr, "%s: %s\n", kAppTitle, text.toLocal8Bit().constData());
    std::fflush(stderr);
    QTimer::singleShot(0, &box, [&box] {
      QAbstractButton* answer = box.defaultButton();
      if (answer == nullptr) answer = box.escapeButton();
      if (answer != nullptr) {
        answer->click();
      } else {
        box.reject();
      }
    });
  }
  const int result = box.exec();
  // exec() returns the standard button pressed; a box closed by the window
  // system answers with its escape button. Anything else counts as no answer.
  if (result <= 0 || !buttons.testFlag(static_cast<QMessageBox::StandardButton>(result))) {
    return QMessageBox::NoButton;
  }
  return static_cast<QMessageBox::StandardButton>(result);
}

}  // namespace lumacap
