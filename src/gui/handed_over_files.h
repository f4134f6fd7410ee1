#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace lumacap {

class TFormMain;

// What the running window does with the capture files a second start
// handed over ("lumacap trace.pcapng" while Lumacap runs): it comes to the
// front and opens the first as File > Open does. While a capture runs or a
// file is being opened or read it cannot, and says why; while one of its
// dialogs waits for an answer (Filters, a message) the file waits too, as
// the Open command would, and is opened once the dialog is closed.
class HandedOverFiles : public QObject {
 public:
  // Owned by the window.
  explicit HandedOverFiles(TFormMain& form);

  void Open(const QStringList& files);

  // How often a file waiting for a dialog looks again.
  static constexpr int kRetryMilliseconds = 200;
  // Hand-overs kept while a dialog is open; later ones are dropped.
  static constexpr int kMaxWaiting = 8;

 private:
  void OpenWaiting();

  TFormMain& form_;
  QStringList waiting_;
  QTimer retry_;
};

// Why `form` cannot open the capture file `path` now, in words for a
// message box; empty when nothing is known to keep it from opening.
QString CannotOpenNowMessage(const TFormMain& form, const QString& path);

}  // namespace lumacap
