#include "gui/capture_filter_dialog.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>

#include "capture/capture_filter.h"

namespace lumacap {

namespace {

// The checks' own pool: a slow name lookup never holds up a pool the
// program uses for anything else, and the pool waits for its checks when the
// program ends.
QThreadPool& CheckPool() {
  static QThreadPool pool;
  return pool;
}

}  // namespace

// One check on the worker thread: the text's serial number, the descriptor
// that cancels it, and whether it has ended. Shared by the dialog and the
// worker, so the descriptor stays open until both are done with it.
class CaptureFilterDialog::RunningCheck {
 public:
  explicit RunningCheck(unsigned long long serial_number)
      : serial(serial_number), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~RunningCheck() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunningCheck(const RunningCheck&) = delete;
  RunningCheck& operator=(const RunningCheck&) = delete;

  // -1 when none could be made: the check then runs to its end.
  int CancelFd() const { return fd_; }
  void Cancel() {
    if (fd_ < 0) return;
    const std::uint64_t one = 1;
    // Cannot fail short of a counter near its end: one write per check.
    const ssize_t written = ::write(fd_, &one, sizeof one);
    static_cast<void>(written);
  }
  void MarkEnded() {
    const std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }
  void WaitEnded() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
  }

  const unsigned long long serial;

 private:
  int fd_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
};

CaptureFilterDialog::CaptureFilterDialog(QWidget* parent, Check check)
    : QDialog(parent), check_(std::move(check)) {
  if (!check_) check_ = CaptureFilterError;
  setWindowTitle(QStringLiteral("Capture filter"));
  setObjectName(QStringLiteral("CaptureFilterDialog"));

  auto* caption =
      new QLabel(QStringLiteral("Capture only what this expression selects (libpcap's filter "
                                "language, e.g. \"udp port 53\"); empty: everything. It applies "
                                "from the next Start and to capture files opened."),
                 this);
  caption->setWordWrap(true);

  EditCaptureFilter = new QLineEdit(this);
  EditCaptureFilter->setObjectName(QStringLiteral("EditCaptureFilter"));
  EditCaptureFilter->setClearButtonEnabled(true);
  caption->setBuddy(EditCaptureFilter);

  LabelCaptureFilterError = new QLabel(this);
  LabelCaptureFilterError->setObjectName(QStringLiteral("LabelCaptureFilterError"));
  LabelCaptureFilterError->setWordWrap(true);
  LabelCaptureFilterError->setTextFormat(Qt::PlainText);
  LabelCaptureFilterError->setTextInteractionFlags(Qt::TextSelectableByMouse);
  QPalette colours = LabelCaptureFilterError->palette();
  colours.setColor(QPalette::WindowText, Qt::darkRed);
  LabelCaptureFilterError->setPalette(colours);

  auto* buttons = new QDialogButtonBox(this);
  BitBtnOK = buttons->addButton(QDialogButtonBox::Ok);
  BitBtnCancel = buttons->addButton(QDialogButtonBox::Cancel);
  BitBtnOK->setObjectName(QStringLiteral("BitBtnOK"));
  BitBtnCancel->setObjectName(QStringLiteral("BitBtnCancel"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CaptureFilterDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(caption);
  layout->addWidget(EditCaptureFilter);
  layout->addWidget(LabelCaptureFilterError);
  layout->addStretch(1);
  layout->addWidget(buttons);
  resize(480, sizeHint().height());

  pause_ = new QTimer(this);
  pause_->setSingleShot(true);
  pause_->setInterval(kPauseMs);
  connect(pause_, &QTimer::timeout, this, &CaptureFilterDialog::StartCheck);
  connect(EditCaptureFilter, &QLineEdit::textChanged, this, &CaptureFilterDialog::TextChanged);
  // Enter reaches OK through the dialog only while OK is enabled; before the
  // text has been checked it asks for the check and the answer decides.
  connect(EditCaptureFilter, &QLineEdit::returnPressed, this, [this] {
    if (!Checked()) accept();
  });
  TextChanged();
}

CaptureFilterDialog::~CaptureFilterDialog() {
  // A check never outlives the dialog (nor what its function refers to); a
  // cancelled one ends at once.
  if (running_) {
    running_->Cancel();
    running_->WaitEnded();
  }
}

void CaptureFilterDialog::SetExpression(const QString& expression) {
  EditCaptureFilter->setText(expression);
  StartCheck();
}

QString CaptureFilterDialog::Expression() const { return EditCaptureFilter->text().trimmed(); }

void CaptureFilterDialog::TextChanged() {
  ++asked_;
  accept_when_checked_ = false;
  BitBtnOK->setEnabled(false);
  if (!HasCaptureFilter(Expression().toStdString())) {
    // No filter: nothing to compile, nothing to wait for.
    pause_->stop();
    if (running_) running_->Cancel();
    TakeAnswer(asked_, QString());
    return;
  }
  pause_->start();  // restarted by every change
}

void CaptureFilterDialog::StartCheck() {
  pause_->stop();
  if (Checked()) return;
  if (running_) {
    // One check at a time: the one for an older text gives up, and its end
    // starts this one.
    if (running_->serial != asked_) running_->Cancel();
    return;
  }
  auto running = std::make_shared<RunningCheck>(asked_);
  running_ = running;
  QPointer<CaptureFilterDialog> self(this);
  CheckPool().start([self, running, expression = Expression().toStdString(), check = check_] {
    QString message;
    try {
      message = QString::fromStdString(check(expression, running->CancelFd()));
    } catch (const std::exception& e) {
      message = QString::fromLocal8Bit(e.what());
    }
    running->MarkEnded();
    // Queued: runs on the dialog's thread, and not at all once it is gone.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [self, serial = running->serial, message] {
          if (self) self->CheckEnded(serial, message);
        },
        Qt::QueuedConnection);
  });
}

void CaptureFilterDialog::CheckEnded(unsigned long long serial, const QString& message) {
  running_.reset();
  if (serial == asked_) {
    TakeAnswer(serial, message);
    return;
  }
  // The text changed while it ran: the text shown now is checked once typing
  // has paused (the timer's end starts it then).
  if (!pause_->isActive()) StartCheck();
}

void CaptureFilterDialog::TakeAnswer(unsigned long long serial, const QString& message) {
  if (serial != asked_) return;  // the text has changed since
  checked_ = serial;
  valid_ = message.isEmpty();
  LabelCaptureFilterError->setText(message);
  BitBtnOK->setEnabled(valid_);
  emit CheckAnswered(message);
  if (accept_when_checked_) {
    accept_when_checked_ = false;
    if (valid_) QDialog::accept();
  }
}

void CaptureFilterDialog::accept() {
  if (Checked()) {
    if (valid_) QDialog::accept();
    return;
  }
  // Pressed before typing paused, or while the check runs: the answer decides.
  accept_when_checked_ = true;
  StartCheck();
}

}  // namespace lumacap
