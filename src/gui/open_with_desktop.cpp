/*
 * Opens an address through a given opener, or through the desktop's own handler when none is
 * given. When nothing could be started, or the opener throws, it shows a warning that names the
 * file's native path or the address's text.
 */
#include "gui/open_with_desktop.h"

#include <QDesktopServices>
#include <QDir>

#include "gui/message_box.h"

namespace lumacap {

bool OpenWithDesktop(const QUrl& url) { return QDesktopServices::openUrl(url); }

bool OpenOrExplain(QWidget* owner, const UrlOpener& opener, const QUrl& url) {
  bool opened = false;
  // An opener that throws is treated the same as one that returns false.
  try {
    opened = opener ? opener(url) : OpenWithDesktop(url);
  } catch (...) {
    opened = false;
  }
  if (opened) return true;
  // A local file is named by its path with the platform's separators; any other address is named
  // by its full text.
  const QString name =
      url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
  ShowMessageBox(owner, QMessageBox::Warning,
                 QStringLiteral("Unable to open ") + name +
                     QStringLiteral(": no program to show it could be started."));
  return false;
}

}  // namespace lumacap
