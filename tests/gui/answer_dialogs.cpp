// Preloaded into the real desktop program by the tests that run it as a
// second process (LD_PRELOAD): each message box it shows writes its text to
// stderr, where the test reads it, and answers itself with its default
// button, so the program goes on without anyone at the screen. The askpass
// mode's question is printed too, and answered with LUMACAP_TEST_ANSWER
// (Cancel when it is not set). The program itself has no such mode.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lumacap/version.h"

namespace {

void Answer(QMessageBox* box) {
  QAbstractButton* answer = box->defaultButton();
  if (answer == nullptr) answer = box->escapeButton();
  if (answer != nullptr) {
    answer->click();
  } else {
    box->reject();
  }
}

// The askpass dialog, known by its class name: this module does not link
// the program's own code.
void AnswerQuestion(QDialog* dialog) {
  const auto* prompt = dialog->findChild<QLabel*>();
  std::fprintf(stderr, "%s: asked: %s\n", lumacap::kAppTitle,
               prompt != nullptr ? prompt->text().toLocal8Bit().constData() : "");
  std::fflush(stderr);
  const char* answer = std::getenv("LUMACAP_TEST_ANSWER");
  auto* line = dialog->findChild<QLineEdit*>();
  if (answer == nullptr || line == nullptr) {
    dialog->reject();
    return;
  }
  line->setText(QString::fromLocal8Bit(answer));
  dialog->accept();
}

class DialogAnswerer : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(watched)) {
        std::fprintf(stderr, "%s: %s\n", lumacap::kAppTitle, box->text().toLocal8Bit().constData());
        std::fflush(stderr);
        // Answered from the box's own event loop, once exec() is waiting.
        QPointer<QMessageBox> shown(box);
        QTimer::singleShot(0, box, [shown] {
          if (shown) Answer(shown);
        });
      } else if (auto* dialog = qobject_cast<QDialog*>(watched);
                 dialog != nullptr &&
                 std::strcmp(dialog->metaObject()->className(), "lumacap::AskpassDialog") == 0) {
        QPointer<QDialog> shown(dialog);
        QTimer::singleShot(0, dialog, [shown] {
          if (shown) AnswerQuestion(shown);
        });
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

void InstallDialogAnswerer() {
  QCoreApplication* application = QCoreApplication::instance();
  application->installEventFilter(new DialogAnswerer(application));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(InstallDialogAnswerer)
