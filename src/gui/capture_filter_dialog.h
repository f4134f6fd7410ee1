#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumacap {

// The Capture filter dialog: one line with an expression in libpcap's filter
// language (empty: no filter). The expression is checked as it is typed; a
// wrong one shows the compiler's own message under the line and disables OK.
//
// libpcap looks up the names an expression holds (hosts, networks, ports),
// which can take seconds without a name server: each check runs on a worker
// thread, and only the answer for the text shown counts. OK waits for it.
class CaptureFilterDialog : public QDialog {
  Q_OBJECT

 public:
  // check: the compiler's message for an expression, empty when it is
  // valid; CaptureFilterError unless a test gives its own.
  explicit CaptureFilterDialog(QWidget* parent = nullptr,
                               std::function<std::string(const std::string&)> check = {});

  // Shows `expression` and checks it.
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
  void accept() override;

 private:
  void StartCheck();
  void TakeAnswer(unsigned long long serial, const QString& message);

  std::function<std::string(const std::string&)> check_;
  // The serial number of the last check asked for and of the last one that
  // answered; answers for texts no longer shown are dropped.
  unsigned long long asked_ = 0;
  unsigned long long checked_ = 0;
  bool valid_ = true;
};

}  // namespace lumacap
