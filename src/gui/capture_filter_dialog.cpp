#include "gui/capture_filter_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <exception>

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

CaptureFilterDialog::CaptureFilterDialog(QWidget* parent,
                                         std::function<std::string(const std::string&)> check)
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

  connect(EditCaptureFilter, &QLineEdit::textChanged, this, &CaptureFilterDialog::StartCheck);
  StartCheck();
}

void CaptureFilterDialog::SetExpression(const QString& expression) {
  EditCaptureFilter->setText(expression);
  StartCheck();  // also when the text was already there
}

QString CaptureFilterDialog::Expression() const { return EditCaptureFilter->text().trimmed(); }

void CaptureFilterDialog::StartCheck() {
  const unsigned long long serial = ++asked_;
  BitBtnOK->setEnabled(false);
  const std::string expression = Expression().toStdString();
  if (!HasCaptureFilter(expression)) {
    TakeAnswer(serial, QString());  // no filter: nothing to compile
    return;
  }
  QPointer<CaptureFilterDialog> self(this);
  CheckPool().start([self, serial, expression, check = check_] {
    QString message;
    try {
      message = QString::fromStdString(check(expression));
    } catch (const std::exception& e) {
      message = QString::fromLocal8Bit(e.what());
    }
    // Queued: runs on the dialog's thread, and not at all once it is gone.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [self, serial, message] {
          if (self) self->TakeAnswer(serial, message);
        },
        Qt::QueuedConnection);
  });
}

void CaptureFilterDialog::TakeAnswer(unsigned long long serial, const QString& message) {
  if (serial != asked_) return;  // the text has changed since
  checked_ = serial;
  valid_ = message.isEmpty();
  LabelCaptureFilterError->setText(message);
  BitBtnOK->setEnabled(valid_);
  emit CheckAnswered(message);
}

void CaptureFilterDialog::accept() {
  // Enter in the line reaches here even while OK is disabled.
  if (!Checked() || !valid_) return;
  QDialog::accept();
}

}  // namespace lumacap
