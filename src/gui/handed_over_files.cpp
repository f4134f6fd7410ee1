#include "gui/handed_over_files.h"

#include <QApplication>
#include <QDir>
#include <cstdio>
#include <exception>

#include "gui/form_main.h"
#include "gui/message_box.h"

namespace lumacap {

namespace {

// Restored when minimized (also by -MINIMIZE), raised and made active, so
// the user sees the file they asked for, or why it was not opened.
void BringToFront(QWidget& window) {
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace

HandedOverFiles::HandedOverFiles(TFormMain& form) : QObject(&form), form_(form) {
  retry_.setSingleShot(true);
  retry_.setInterval(kRetryMilliseconds);
  connect(&retry_, &QTimer::timeout, this, [this] { OpenWaiting(); });
}

void HandedOverFiles::Open(const QStringList& files) {
  if (files.isEmpty()) return;
  if (form_.DebugMode()) {
    std::fprintf(stderr, "lumacap: handed over by a second start: %s\n",
                 QDir::toNativeSeparators(files.front()).toLocal8Bit().constData());
    std::fflush(stderr);
  }
  BringToFront(form_);
  // The window opens one file at a time; the first is the one asked for.
  if (waiting_.size() < kMaxWaiting) waiting_.push_back(files.front());
  OpenWaiting();
}

void HandedOverFiles::OpenWaiting() {
  while (!waiting_.isEmpty()) {
    // A modal dialog (Filters, the Open command's own file dialog, a
    // message) has the user's attention and may change what a capture
    // reads: the file waits until it is closed.
    if (QApplication::activeModalWidget() != nullptr) {
      retry_.start();
      return;
    }
    const QString path = waiting_.takeFirst();
    try {
      if (form_.OpenCaptureFile(path)) continue;
      const QString why = CannotOpenNowMessage(form_, path);
      if (!why.isEmpty()) ShowMessageBox(&form_, QMessageBox::Warning, why);
    } catch (const std::exception& e) {
      ShowMessageBox(&form_, QMessageBox::Warning,
                     QStringLiteral("Cannot open ") + QDir::toNativeSeparators(path) +
                         QStringLiteral(": ") + QString::fromLocal8Bit(e.what()) +
                         QLatin1Char('.'));
    }
  }
}

QString CannotOpenNowMessage(const TFormMain& form, const QString& path) {
  QString why;
  if (form.LoadingFile()) {
    why = QStringLiteral("another capture file is being read");
  } else if (form.ThreadSniffer) {
    why = QStringLiteral("a capture is running");
  } else if (form.Opening()) {
    why = QStringLiteral("a capture or another capture file is being opened");
  } else {
    return {};
  }
  return QStringLiteral("Cannot open ") + QDir::toNativeSeparators(path) +
         QStringLiteral(" now: ") + why + QStringLiteral(". Stop it first, then open the file.");
}

}  // namespace lumacap
