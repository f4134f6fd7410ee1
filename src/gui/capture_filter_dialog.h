#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace lumacap {

// The Capture filter dialog: one line with an expression in libpcap's filter
// language (empty: no filter). The expression is checked once typing pauses;
// a wrong one shows the compiler's own message under the line and disables OK.
//
// libpcap looks up the names an expression holds (hosts, networks, ports),
// which can take seconds without a name server, and a complex expression
// takes seconds to compile: each check runs on a worker thread, one at a
// time, and only the answer for the text shown counts. A half-typed word is
// never checked (nor looked up as a host name); a check whose text has
// changed since is cancelled. OK waits for the answer.
class CaptureFilterDialog : public QDialog {
  Q_OBJECT

 public:
  // The compiler's message for an expression, empty when it is valid; it
  // gives up at once when `cancel_fd` becomes readable (its answer is then
  // dropped).
  using Check = std::function<std::string(const std::string& expression, int cancel_fd)>;

  // How long typing must pause before the text is checked.
  static constexpr int kPauseMs = 400;

  // check: CaptureFilterError unless a test gives its own.
  explicit CaptureFilterDialog(QWidget* parent = nullptr, Check check = {});
  // Cancels a check that still runs.
  ~CaptureFilterDialog() override;

  // Shows `expression` and checks it without waiting for a pause.
  void SetExpression(const QString& expression);
  // The expression as the user left it, without blanks around it.
  QString Expression() const;
  // Whether the check of the text shown has answered.
  bool Checked() const { return checked_ == asked_; }

  QLineEdit* EditCaptureFilter = nullptr;
  QLabel* LabelCaptureFilterError = nullptr;
  QPushButton* BitBtnOK = nullptr;
  QPushButton* BitBtnCancel = nullptr;

 signals:
  // The check of the text shown has answered (message empty: valid).
  void CheckAnswered(const QString& message);

 public slots:
  // Enter (or OK) before the text shown has been checked: checks it now and
  // accepts once it proves valid.
  void accept() override;

 private:
  class RunningCheck;

  void TextChanged();
  // Checks the text shown, or, while a check runs, cancels that one; its
  // end starts the check of the text shown.
  void StartCheck();
  void CheckEnded(unsigned long long serial, const QString& message);
  void TakeAnswer(unsigned long long serial, const QString& message);

  Check check_;
  QTimer* pause_ = nullptr;
  // The check on the worker thread, if one runs.
  std::shared_ptr<RunningCheck> running_;
  // The serial number of the last text shown and of the last one whose
  // check answered; answers for texts no longer shown are dropped.
  unsigned long long asked_ = 0;
  unsigned long long checked_ = 0;
  bool valid_ = true;
  bool accept_when_checked_ = false;
};

}  // namespace lumacap
