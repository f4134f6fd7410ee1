// The main window's capture files: Open capture (also a file dropped on the
// window or named on the command line), reading it with its progress, and
// Save capture as.

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>

#include "capture/pcap_save.h"
#include "gui/form_main.h"
#include "gui/local_text.h"
#include "gui/message_box.h"
#include "gui/packet_list_model.h"
#include "gui/packet_list_view.h"
#include "gui/wait_cursor.h"
#include "lumacap/version.h"

namespace lumacap {

namespace {

const QString kReady = QStringLiteral("Ready.");
const QString kOpening = QStringLiteral("Opening...");
const QString kLoading = QStringLiteral("Loading...");
const QString kSaving = QStringLiteral("Saving...");

// The progress bar's steps: a file of any size fits an int this way.
constexpr int kProgressSteps = 1000;

// The first local file a drag carries, or an empty text.
QString DraggedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) return url.toLocalFile();
  }
  return {};
}

}  // namespace

void TFormMain::MainMenuOpenCaptureClick() {
  const QString chosen =
      AskOpenCaptureFileName ? AskOpenCaptureFileName(LastCaptureFileName) : QString();
  if (!chosen.isEmpty()) OpenCaptureFile(chosen);
}

bool TFormMain::OpenCaptureFile(const QString& path) {
  // One capture at a time: the command is disabled meanwhile.
  if (ThreadSniffer || opening_) return false;
  opening_cursor_ = std::make_unique<WaitCursor>();
  SetStatusText(kOpening);
  LastCaptureFileName = path;

  CaptureSourceOptions options;
  options.file = LocalPath(path);
  options.filter = CaptureOptions.filter;
  // Cancel is there from the start: opening may wait (a FIFO for its
  // writer, the capture filter for its compiler).
  MakeLoadProgress(path);
  // Opened before the rows are touched: a file that cannot be read (or a
  // filter that does not compile) leaves them as they are.
  BeginOpening(options, path);
  DebugLog(QStringLiteral("opening ") + path);
  return true;
}

void TFormMain::MakeLoadProgress(const QString& path) {
  EndLoadProgress();
  const QFileInfo file(path);
  // A pipe has no size: its progress dialog only says that it is busy.
  loading_size_ = file.isFile() ? static_cast<std::uint64_t>(std::max<qint64>(file.size(), 0)) : 0;
  auto* progress = new QProgressDialog(
      QStringLiteral("Reading ") + file.fileName() + QStringLiteral("..."),
      QStringLiteral("Cancel"), 0, loading_size_ > 0 ? kProgressSteps : 0, this);
  progress->setObjectName(QStringLiteral("LoadProgress"));
  progress->setWindowTitle(QString::fromLatin1(kAppTitle));
  // Not modal: the list stays in use while the file is read, and a modal
  // dialog's progress would run the event loop from inside each update.
  progress->setWindowModality(Qt::NonModal);
  progress->setAutoReset(false);
  progress->setAutoClose(false);
  progress->setMinimumDuration(kLoadProgressDelayMilliseconds);
  progress->setValue(0);  // shows the dialog once the delay has passed
  connect(progress, &QProgressDialog::canceled, this, [this] {
    try {
      // Cancel is Stop: an opening is abandoned, the rows read so far stay.
      if (LoadingFile() || opening_) MainMenuStopClick();
    } catch (...) {
    }
  });
  load_progress_ = progress;
}

void TFormMain::EndLoadProgress() {
  loading_size_ = 0;
  if (!load_progress_) return;
  // reset() also stops the timer that would show the dialog.
  load_progress_->reset();
  load_progress_->hide();
  // Later: this may run inside the dialog's own Cancel.
  load_progress_->deleteLater();
  load_progress_ = nullptr;
}

void TFormMain::BeginLoad(const QString& path, std::unique_ptr<TThreadSniffer> sniffer) {
  // The file's rows replace the list's, as after Clear.
  ClearRows();
  ThreadSniffer = std::move(sniffer);
  loading_file_ = path;
  rows_file_filter_ = CaptureOptions.filter;
  SetCapturing(true);
  SetStatusText(kLoading);

  ListViewSniffer->SetUpdating(false);
  ThreadSniffer->Filters = &Filters;
  // A file is one source: the rows name none.
  model_->BeginSources({});
  // A file's rows take their programs from the file.
  ThreadSniffer->SetFilePrograms(&programs_);
  CountTraffic(false);
  // No hand-off per datagram: the reading thread never waits for this one,
  // and the view takes the store's state once a frame instead (see
  // ShowRowsRead). A live capture's thread waits for each hand-off; a file,
  // all of whose datagrams are there at once, would spend most of its time
  // in those waits (three to six times as long as lumacap-cli on a busy
  // machine) and keep this thread from anything else.
  load_rows_.start();
  ThreadSniffer->Resume();
  capture_watch_.start();
  UpdateCapturePanel();
  opening_cursor_.reset();
  DebugLog(QStringLiteral("reading ") + path);
}

void TFormMain::ShowRowsRead() {
  if (!LoadingFile()) return;
  // A file at its end is noticed at the next frame, not the next look of
  // the capture watch.
  if (ThreadSniffer && ThreadSniffer->Finished()) {
    CheckCaptureEnded();
    return;
  }
  ListViewSniffer->NoteStoreChanged();
  ListViewSniffer->FlushPendingRows();
}

void TFormMain::UpdateLoadProgress() {
  if (!load_progress_ || !ThreadSniffer || loading_size_ == 0) return;
  const std::uint64_t read = std::min(ThreadSniffer->Stats().file_bytes_read, loading_size_);
  load_progress_->setValue(static_cast<int>(static_cast<double>(read) /
                                            static_cast<double>(loading_size_) * kProgressSteps));
}

void TFormMain::EndLoad() {
  load_rows_.stop();
  // The rows read since the last frame; Stop shows them.
  ListViewSniffer->NoteStoreChanged();
  rows_file_ = loading_file_;
  loading_file_.clear();
  loading_size_ = 0;
  EndLoadProgress();
}

QString TFormMain::ReadStoppedMessage(const QString& file, const CaptureStats& stats) {
  return FromLocal(ReadStoppedText(LocalPath(QDir::toNativeSeparators(file)), stats));
}

void TFormMain::MainMenuSaveCaptureClick() {
  if (ThreadSniffer) return;  // the command is disabled while a capture runs
  try {
    // The name saved last in this run; else capture.pcap, beside the file
    // opened last when there was one.
    QString proposed = last_saved_capture_;
    if (proposed.isEmpty()) {
      const QString name = QStringLiteral("capture.pcap");
      proposed = LastCaptureFileName.isEmpty()
                     ? name
                     : QFileInfo(LastCaptureFileName).absoluteDir().filePath(name);
    }
    const QString chosen = AskSaveCaptureFileName ? AskSaveCaptureFileName(proposed) : QString();
    if (!chosen.isEmpty()) {
      WaitCursor wait;
      SetStatusText(kSaving);
      last_saved_capture_ = chosen;
      LastCaptureFileName = chosen;
      // Every stored row, oldest first; the file is replaced only when all
      // of them were written.
      const FileResult result = SaveCapture(LocalPath(chosen), *PacketList, &programs_);
      if (!result.ok) {
        wait.Restore();
        SetStatusText(kReady);  // not "Saving..." behind the message
        ShowMessageBox(this, QMessageBox::Warning,
                       FromLocal(SaveCaptureFailureMessage(LocalPath(chosen), result.reason)));
      }
    }
  } catch (const std::exception& e) {
    ShowMessageBox(this, QMessageBox::Warning,
                   QStringLiteral("Unable to save the capture: ") +
                       QString::fromLocal8Bit(e.what()) + QLatin1Char('.'));
  }
  SetStatusText(kReady);
}

void TFormMain::dragEnterEvent(QDragEnterEvent* event) {
  if (MainMenuOpenCapture->isEnabled() && !DraggedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TFormMain::dropEvent(QDropEvent* event) {
  const QString file = DraggedFile(event->mimeData());
  if (file.isEmpty() || !MainMenuOpenCapture->isEnabled()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Once the drop has returned: the window it came from waits for the answer,
  // and must not wait for a message box too.
  QTimer::singleShot(0, this, [this, file] {
    try {
      OpenCaptureFile(file);
    } catch (...) {
      DebugLog(QStringLiteral("opening a dropped file failed"));
    }
  });
}

}  // namespace lumacap
