/*
 * Turns the remote capture form into a checked RemoteChoice. The dialog fills its fields from the
 * recent hosts. accept() reads them back through Entry() and checks the port itself. It then hands
 * the rest to CheckRemoteEntry, which builds a source text from the trimmed fields and parses it
 * with ParseRemoteTarget. Only when both pass is choice_ stored and the dialog closed; otherwise
 * the error appears in LabelError and the dialog stays open.
 */
#include "gui/remote_capture_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace lumacap {

namespace {

// Strips only spaces and tabs at both ends, and all-blank text gives an empty string; e.g. "
// \tweb1 " gives "web1".
std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

QString Shown(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Turns field text into UTF-8 with the blanks trimmed, the form that every check and the stored
// entry use.
std::string Typed(const QString& text) { return Trimmed(text.toUtf8().toStdString()); }

}  // namespace

bool CheckRemoteEntry(const RemoteHostEntry& entry, RemoteChoice& choice, std::string& error) {
  const std::string host = Trimmed(entry.Host);
  const std::string user = Trimmed(entry.User);
  const std::string interface = Trimmed(entry.Interface);
  // The target's text is made of the fields: a field holding another part's
  // separator would be read as that part, so it is refused here by name.
  if (host.find_first_of("@/") != std::string::npos) {
    error =
        "the remote capture's host contains \"@\" or \"/\"; a host is a name, an IPv4 "
        "address or an IPv6 address";
    return false;
  }
  if (user.find('/') != std::string::npos) {
    error = "the remote capture's user name contains \"@\", \":\" or \"/\"";
    return false;
  }
  // "web1:2222" typed as the host is no IPv6 address: the port has a field.
  if (std::count(host.begin(), host.end(), ':') == 1 && host.front() != '[') {
    error = "the remote capture's host contains \":\"; give the port in its own field";
    return false;
  }
  std::string source(kRemoteScheme);
  if (!user.empty()) {
    source.append(user).append("@");
  }
  // An IPv6 address goes between brackets, unless it was typed so.
  const bool bracketed = host.find(':') != std::string::npos && host.front() != '[';
  // E.g. user "root", host "fe80::1", port 2222 and interface "eth0" give kRemoteScheme followed
  // by "root@[fe80::1]:2222/eth0". A port of 0, an empty user or an empty interface leaves that
  // part out.
  if (bracketed) source.append("[");
  source.append(host);
  if (bracketed) source.append("]");
  if (entry.Port != 0) source.append(":").append(std::to_string(entry.Port));
  if (!interface.empty()) source.append("/").append(interface);
  // The built text goes through the capture layer's parser, so its rules decide which host is
  // accepted, and its error text is passed on unchanged.
  const RemoteTargetParse parse = ParseRemoteTarget(source);
  if (!parse.target) {
    error = parse.error;
    return false;
  }
  std::vector<std::string> words;
  const std::string command = Trimmed(entry.Command);
  // An empty command leaves words empty, which means the far host's default command. A command
  // that cannot be split fails with SplitCommandWords' error.
  if (!command.empty() && !SplitCommandWords(command, words, error)) return false;
  // The stored host is the one the parser returned, beside the trimmed other fields. choice is
  // written only after every check has passed.
  choice.entry = {parse.target->host, user, entry.Port, interface, command};
  choice.source = source;
  choice.target = *parse.target;
  choice.command = std::move(words);
  return true;
}

RemoteCaptureDialog::RemoteCaptureDialog(const std::vector<RemoteHostEntry>& recent,
                                         QWidget* parent)
    : QDialog(parent), recent_(recent) {
  setWindowTitle(QStringLiteral("Remote capture"));
  ComboHost = new QComboBox(this);
  ComboHost->setEditable(true);
  // NoInsert keeps the combo's rows in step with recent_, so an activated row index can be used on
  // recent_ directly.
  ComboHost->setInsertPolicy(QComboBox::NoInsert);
  for (const RemoteHostEntry& each : recent_) ComboHost->addItem(Shown(each.Host));
  EditUser = new QLineEdit(this);
  EditUser->setPlaceholderText(QStringLiteral("ssh's own choice"));
  EditPort = new QLineEdit(this);
  EditPort->setPlaceholderText(QStringLiteral("ssh's own choice"));
  EditInterface = new QLineEdit(this);
  EditInterface->setPlaceholderText(QStringLiteral("chosen by the far host"));
  EditCommand = new QLineEdit(this);
  EditCommand->setPlaceholderText(QStringLiteral("lumacap-capture on the far host"));
  auto* command_note = new QLabel(
      QStringLiteral("A command of your own must leave the SSH connection out of its capture "
                     "itself: otherwise every datagram captured makes more traffic to capture."),
      this);
  command_note->setWordWrap(true);
  auto* login_note = new QLabel(
      QStringLiteral("The capture logs in without asking for a password: the far host must "
                     "take your key, or an agent's."),
      this);
  login_note->setWordWrap(true);
  LabelError = new QLabel(this);
  LabelError->setObjectName(QStringLiteral("LabelError"));
  LabelError->setWordWrap(true);
  LabelError->setStyleSheet(QStringLiteral("color: #b00000"));
  LabelError->hide();

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Host:"), ComboHost);
  form->addRow(QStringLiteral("&User:"), EditUser);
  form->addRow(QStringLiteral("&Port:"), EditPort);
  form->addRow(QStringLiteral("&Interface:"), EditInterface);
  form->addRow(QStringLiteral("Remote &command:"), EditCommand);
  form->addRow(QString(), command_note);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  BitBtnOK = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &RemoteCaptureDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &RemoteCaptureDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(login_note);
  layout->addWidget(LabelError);
  layout->addWidget(buttons);

  // A last host chosen from the list brings its other fields.
  connect(ComboHost, &QComboBox::activated, this, [this](int index) {
    // Each row matches an entry of recent_, so the index selects the entry whose fields are copied
    // in.
    if (index >= 0 && static_cast<std::size_t>(index) < recent_.size()) {
      SetEntry(recent_[static_cast<std::size_t>(index)]);
    }
  });
  // The first entry of recent_ fills the form at the start.
  if (!recent_.empty()) SetEntry(recent_.front());
  setMinimumWidth(420);
}

void RemoteCaptureDialog::SetEntry(const RemoteHostEntry& entry) {
  ComboHost->setEditText(Shown(entry.Host));
  EditUser->setText(Shown(entry.User));
  // A port of 0 shows as an empty field, so the placeholder is shown instead.
  EditPort->setText(entry.Port == 0 ? QString() : QString::number(entry.Port));
  EditInterface->setText(Shown(entry.Interface));
  EditCommand->setText(Shown(entry.Command));
}

// The port is not read here: accept() parses EditPort itself and sets it.
RemoteHostEntry RemoteCaptureDialog::Entry() const {
  RemoteHostEntry entry;
  entry.Host = Typed(ComboHost->currentText());
  entry.User = Typed(EditUser->text());
  entry.Interface = Typed(EditInterface->text());
  entry.Command = Typed(EditCommand->text());
  return entry;
}

void RemoteCaptureDialog::accept() {
  std::string error;
  RemoteHostEntry entry = Entry();
  const QString port = EditPort->text().trimmed();
  bool port_ok = true;
  if (!port.isEmpty()) {
    // Digits only: toUInt would take "+22" or " 22".
    bool digits = port.size() <= 5;
    for (const QChar c : port) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // More than five characters or any non-digit gives 0, which fails the range. E.g. "65536"
    // passes the digit test but not the range, and "022" reads as 22.
    const unsigned value = digits ? port.toUInt() : 0;
    port_ok = value >= 1 && value <= 65535;
    entry.Port = static_cast<std::uint16_t>(port_ok ? value : 0);
    if (!port_ok) {
      error = "the remote capture's port " + Typed(port) + " is not a number from 1 to 65535";
    }
  }
  RemoteChoice choice;
  // CheckRemoteEntry runs only once the port has passed, so a port error is the one shown, and
  // choice_ changes only on success.
  if (port_ok && CheckRemoteEntry(entry, choice, error)) {
    choice_ = std::move(choice);
    LabelError->hide();
    QDialog::accept();
    return;
  }
  // The capture layer's words, begun as a sentence.
  QString shown = Shown(error);
  // The error's first letter is raised and a period is added.
  if (!shown.isEmpty()) shown[0] = shown[0].toUpper();
  LabelError->setText(shown + QLatin1Char('.'));
  LabelError->show();
}

}  // namespace lumacap
