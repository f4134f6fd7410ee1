#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "capture/remote_command.h"
#include "capture/remote_target.h"
#include "core/settings/settings_file.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumacap {

// What the remote capture dialog's fields come to once checked.
struct RemoteChoice {
  RemoteHostEntry entry;  // as typed (without blanks around the texts)
  std::string source;     // "ssh://[USER@]HOST[:PORT][/IF]" for the capture
  RemoteTarget target;
  std::vector<std::string> command;  // empty: the far host's lumacap-capture
};

// Checks the fields with the capture layer's own rules: true with `choice`
// filled, else false with `error` saying which field is wrong and why.
bool CheckRemoteEntry(const RemoteHostEntry& entry, RemoteChoice& choice, std::string& error);

// Sniffer > Remote capture...: the host, user, port, interface and remote
// command of a capture over ssh. OK is taken only once every field passes
// CheckRemoteEntry; otherwise the reason is shown under the fields. The
// host field offers the last hosts used, and choosing one fills the rest.
class RemoteCaptureDialog : public QDialog {
  Q_OBJECT

 public:
  explicit RemoteCaptureDialog(const std::vector<RemoteHostEntry>& recent,
                               QWidget* parent = nullptr);

  // Fills the fields (the host field's text included).
  void SetEntry(const RemoteHostEntry& entry);
  // The fields as typed; the port is "" or digits.
  RemoteHostEntry Entry() const;
  // Valid once the dialog was accepted.
  const RemoteChoice& Choice() const { return choice_; }

  QComboBox* ComboHost = nullptr;
  QLineEdit* EditUser = nullptr;
  QLineEdit* EditPort = nullptr;
  QLineEdit* EditInterface = nullptr;
  QLineEdit* EditCommand = nullptr;
  QLabel* LabelError = nullptr;
  QPushButton* BitBtnOK = nullptr;

 public slots:
  void accept() override;

 private:
  std::vector<RemoteHostEntry> recent_;
  RemoteChoice choice_;
};

}  // namespace lumacap
