#include "gui/form_filters.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <optional>
#include <string>

#include "core/filters/filter_input.h"
#include "gui/dialog_placement.h"
#include "gui/message_box.h"
#include "gui/program_images.h"

// The pictures live in the GUI library's resources; a static library's
// resources must be registered by hand, and registering twice is harmless.
static void RegisterDialogResources() { Q_INIT_RESOURCE(lumacap); }

namespace lumacap {

namespace {

constexpr int kClientWidth = 313;
constexpr int kClientHeight = 304;
constexpr int kAddressMaxLength = 15;
// The port fields take at most this many typed characters; an item chosen
// from the list is put in whole ("445 (MICROSOFT-DS)").
constexpr int kPortMaxTyped = 5;

enum class FieldKind { Address, Port };

bool IsAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool IsAllowedCharacter(QChar c, FieldKind kind) {
  return IsAsciiDigit(c) || (kind == FieldKind::Address && c == QLatin1Char('.'));
}

// Keys that the dialog acts on (Enter, Esc, Tab) and keys that edit without
// typing a character. Qt gives some of them a text ("\r", "\t", "\x1b"), but
// none of them is typed into the field: they pass every filter and never
// count against a length limit, whatever the field holds.
bool IsDialogOrEditingKey(const QKeyEvent& key) {
  switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Insert:
      return true;
    default:
      return false;
  }
}

// The characters a key press types into a field; empty for a key that types
// none (the keys above, cursor keys, a lone modifier).
QString TypedText(const QKeyEvent& key) {
  return IsDialogOrEditingKey(key) ? QString() : key.text();
}

// Whether a key press types a character the field does not take. Every
// character typed is checked, control characters (Ctrl with a letter)
// included.
bool IsForbiddenCharacter(const QKeyEvent& key, FieldKind kind) {
  if (IsDialogOrEditingKey(key)) return false;
  const bool control = (key.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
  if (control && key.key() >= Qt::Key_At && key.key() <= Qt::Key_Underscore) return true;
  for (const QChar c : TypedText(key)) {
    if (!IsAllowedCharacter(c, kind)) return true;
  }
  return false;
}

// Puts a field's first character at its left edge. A list item wider than
// the field, scrolled to its end, reads as another port ("3434 (TRACEROUTE)"
// for 33434). A selection of the whole text (the field was tabbed into) stays
// selected, with the cursor at its start.
void ShowFieldFromStart(QLineEdit& edit) {
  const int length = static_cast<int>(edit.text().size());
  if (length > 0 && edit.selectedText().size() == length) {
    edit.setSelection(length, -length);
  } else {
    edit.setCursorPosition(0);
  }
}

// An editable port field that shows its text from the first character
// whenever the program or the user puts a whole text in (a load, a chosen
// item) and when the focus comes or goes. The caret the user places while
// typing is left alone.
class PortComboBox : public QComboBox {
 public:
  explicit PortComboBox(QWidget* parent) : QComboBox(parent) {}

  void ShowFromStart() {
    if (QLineEdit* edit = lineEdit()) ShowFieldFromStart(*edit);
  }

 protected:
  // Focus events reach the line edit through the combo box, which passes
  // them on; the edit has had them when the base handler returns.
  void focusInEvent(QFocusEvent* event) override {
    QComboBox::focusInEvent(event);
    if (IsFocusMove(*event)) ShowFromStart();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QComboBox::focusOutEvent(event);
    if (IsFocusMove(*event)) ShowFromStart();
  }

 private:
  // The list popping up and another window taking over are no moves within
  // the dialog: the field keeps its caret for when they are over.
  static bool IsFocusMove(const QFocusEvent& event) {
    return event.reason() != Qt::PopupFocusReason && event.reason() != Qt::ActiveWindowFocusReason;
  }
};

QCheckBox* MakeCheckBox(QWidget* parent, const char* name, const char* text, int left, int top,
                        int width) {
  auto* box = new QCheckBox(QString::fromLatin1(text), parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setGeometry(left, top, width, 17);
  return box;
}

// A group box whose caption is blue and larger than the controls inside it;
// the controls keep the dialog's own font and black text.
QGroupBox* MakeGroupBox(QWidget* parent, const char* name, const char* title, int left, int top,
                        int width, int height) {
  auto* group = new QGroupBox(QString::fromLatin1(title), parent);
  group->setObjectName(QString::fromLatin1(name));
  group->setGeometry(left, top, width, height);
  QFont caption_font = parent->font();
  caption_font.setPointSize(10);
  group->setFont(caption_font);
  QPalette palette = group->palette();
  for (const QPalette::ColorGroup state : {QPalette::Active, QPalette::Inactive}) {
    // Styles differ in which of the two roles they paint the caption with.
    palette.setColor(state, QPalette::WindowText, Qt::blue);
    palette.setColor(state, QPalette::Text, Qt::blue);
  }
  group->setPalette(palette);
  return group;
}

// Gives the controls of a group the dialog's font and black text again; the
// disabled look still comes from the style.
void UseDialogLook(QWidget* control, const QFont& dialog_font) {
  control->setFont(dialog_font);
  QPalette palette = control->palette();
  for (const QPalette::ColorGroup state : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(state, QPalette::WindowText, Qt::black);
    palette.setColor(state, QPalette::Text, Qt::black);
  }
  control->setPalette(palette);
}

QComboBox* MakePortComboBox(QWidget* parent, const char* name,
                            std::span<const PortListItem> items) {
  auto* combo = new PortComboBox(parent);
  combo->setObjectName(QString::fromLatin1(name));
  combo->setEditable(true);
  // What the user types is a port, not a new list item, and it must stay
  // exactly what was typed: no item is added on Enter and nothing is
  // completed from the list.
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setCompleter(nullptr);
  combo->setMaxVisibleItems(static_cast<int>(items.size()));
  for (const PortListItem& item : items) {
    combo->addItem(QString::fromLatin1(item.text.data(), static_cast<qsizetype>(item.text.size())));
  }
  combo->setGeometry(16, 46, 137, 21);
  // A chosen item arrives with the caret after its end. activated comes with
  // every choice of the user's, also of the item already current;
  // currentIndexChanged with every other change of item.
  QObject::connect(combo, &QComboBox::activated, combo, &PortComboBox::ShowFromStart);
  QObject::connect(combo, &QComboBox::currentIndexChanged, combo, &PortComboBox::ShowFromStart);
  return combo;
}

void ShowPort(QComboBox& combo, std::uint16_t port, bool tcp) {
  const QString text = QString::fromStdString(PortDisplayText(port, tcp));
  combo.setCurrentIndex(combo.findText(text, Qt::MatchExactly));
  combo.setEditText(text);
  ShowFieldFromStart(*combo.lineEdit());
}

std::string StdText(const QString& text) { return text.toStdString(); }

QIcon RemoveAllIcon() {
  RegisterDialogResources();
  return QIcon(QStringLiteral(":/remove_all.svg"));
}

// Where a box also stands for an IPv6 protocol of another name (ICMP for
// ICMPv6), it says so: the box names only the IPv4 one. Empty otherwise.
QString ProtocolToolTip(const ProtocolRow& row) {
  QStringList also;
  for (const ProtocolRow& ipv6 : kIPv6ProtocolTable) {
    if (ipv6.enabled == row.enabled && ipv6.name != row.name) {
      also << QString::fromLatin1(ipv6.name.data(), static_cast<qsizetype>(ipv6.name.size()));
    }
  }
  if (also.isEmpty()) return {};
  return QStringLiteral("%1 over IPv4 and %2 over IPv6")
      .arg(QString::fromLatin1(row.name.data(), static_cast<qsizetype>(row.name.size())),
           also.join(QStringLiteral(", ")));
}

}  // namespace

TFormFilters::TFormFilters(FilterSettings& settings, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      settings_(settings) {
  setObjectName(QStringLiteral("FormFilters"));
  setWindowTitle(QStringLiteral("Filters"));
  setWindowIcon(ImageListMenu(MenuImage::Filters));
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);

  QFont dialog_font = font();
  dialog_font.setPointSize(8);
  setFont(dialog_font);

  // Created in tab order: the groups, then Remove all, Cancel and OK.
  GroupBoxProtocols = MakeGroupBox(this, "GroupBoxProtocols", "Protocols", 8, 8, 121, 257);
  // One box a row of the protocol table, in its order, named after the row.
  for (std::size_t i = 0; i < kProtocolTable.size(); ++i) {
    const std::string name(kProtocolTable[i].name);
    ProtocolBoxes[i] = MakeCheckBox(GroupBoxProtocols, ("CheckBoxProtocol" + name).c_str(),
                                    name.c_str(), 16, 24 + 24 * static_cast<int>(i), 97);
    ProtocolBoxes[i]->setToolTip(ProtocolToolTip(kProtocolTable[i]));
  }
  CheckBoxProtocolICMP = ProtocolBoxes[0];
  CheckBoxProtocolIGMP = ProtocolBoxes[1];
  CheckBoxProtocolTCP = ProtocolBoxes[2];
  CheckBoxProtocolUDP = ProtocolBoxes[3];
  CheckBoxProtocolOther = ProtocolBoxes[4];

  GroupBoxIPAddress = MakeGroupBox(this, "GroupBoxIPAddress", "IP address", 136, 8, 169, 81);
  CheckBoxIPAddressEnabled =
      MakeCheckBox(GroupBoxIPAddress, "CheckBoxIPAddressEnabled", "Enabled", 16, 24, 65);
  CheckBoxIPAddressExclude =
      MakeCheckBox(GroupBoxIPAddress, "CheckBoxIPAddressExclude", "Exclude", 96, 24, 65);
  EditIPAddress = new QLineEdit(GroupBoxIPAddress);
  EditIPAddress->setObjectName(QStringLiteral("EditIPAddress"));
  EditIPAddress->setGeometry(16, 46, 137, 21);
  EditIPAddress->setMaxLength(kAddressMaxLength);

  GroupBoxTCPPort = MakeGroupBox(this, "GroupBoxTCPPort", "TCP port", 136, 96, 169, 81);
  CheckBoxTCPPortEnabled =
      MakeCheckBox(GroupBoxTCPPort, "CheckBoxTCPPortEnabled", "Enabled", 16, 24, 65);
  CheckBoxTCPPortExclude =
      MakeCheckBox(GroupBoxTCPPort, "CheckBoxTCPPortExclude", "Exclude", 96, 24, 65);
  ComboBoxTCPPort = MakePortComboBox(GroupBoxTCPPort, "ComboBoxTCPPort", TcpPortList());

  GroupBoxUDPPort = MakeGroupBox(this, "GroupBoxUDPPort", "UDP port", 136, 184, 169, 81);
  CheckBoxUDPPortEnabled =
      MakeCheckBox(GroupBoxUDPPort, "CheckBoxUDPPortEnabled", "Enabled", 16, 24, 65);
  CheckBoxUDPPortExclude =
      MakeCheckBox(GroupBoxUDPPort, "CheckBoxUDPPortExclude", "Exclude", 96, 24, 65);
  ComboBoxUDPPort = MakePortComboBox(GroupBoxUDPPort, "ComboBoxUDPPort", UdpPortList());

  for (QGroupBox* group :
       {GroupBoxProtocols, GroupBoxIPAddress, GroupBoxTCPPort, GroupBoxUDPPort}) {
    for (QWidget* control : group->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      UseDialogLook(control, dialog_font);
    }
  }

  BitBtnRemoveAllFilters = new QPushButton(RemoveAllIcon(), QStringLiteral("&Remove all"), this);
  BitBtnRemoveAllFilters->setObjectName(QStringLiteral("BitBtnRemoveAllFilters"));
  BitBtnRemoveAllFilters->setGeometry(8, 272, 89, 25);

  BitBtnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  BitBtnCancel->setObjectName(QStringLiteral("BitBtnCancel"));
  BitBtnCancel->setGeometry(142, 272, 75, 25);

  BitBtnOK = new QPushButton(QStringLiteral("OK"), this);
  BitBtnOK->setObjectName(QStringLiteral("BitBtnOK"));
  BitBtnOK->setGeometry(230, 272, 75, 25);
  BitBtnOK->setDefault(true);

  // toggled fires for every change of state, whether the user or the dialog
  // itself (show, Remove all) makes it, so each rule always holds.
  connect(CheckBoxIPAddressEnabled, &QCheckBox::toggled, this,
          &TFormFilters::CheckBoxIPAddressEnabledClick);
  connect(CheckBoxTCPPortEnabled, &QCheckBox::toggled, this,
          &TFormFilters::CheckBoxTCPPortEnabledClick);
  connect(CheckBoxUDPPortEnabled, &QCheckBox::toggled, this,
          &TFormFilters::CheckBoxUDPPortEnabledClick);
  connect(BitBtnRemoveAllFilters, &QPushButton::clicked, this,
          &TFormFilters::BitBtnRemoveAllFiltersClick);
  connect(BitBtnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(BitBtnOK, &QPushButton::clicked, this, &TFormFilters::BitBtnOKClick);

  // An editable combo box takes the key itself and hands it on to its line
  // edit without going through event filters, so both are watched. Input
  // methods are off in these fields: text they commit would reach the field
  // without a key press to filter, and digits and dots need none.
  EditIPAddress->installEventFilter(this);
  EditIPAddress->setAttribute(Qt::WA_InputMethodEnabled, false);
  for (QComboBox* combo : {ComboBoxTCPPort, ComboBoxUDPPort}) {
    for (QWidget* target : std::initializer_list<QWidget*>{combo, combo->lineEdit()}) {
      target->installEventFilter(this);
      target->setAttribute(Qt::WA_InputMethodEnabled, false);
    }
  }
}

void TFormFilters::showEvent(QShowEvent* event) {
  // Loaded when the dialog opens, not when the window system shows it again
  // (restored after its main window was minimized): that would wipe what the
  // user was typing.
  if (!event->spontaneous()) FormShow();
  QDialog::showEvent(event);
}

void TFormFilters::FormShow() {
  CentreOnScreen(*this);

  for (std::size_t i = 0; i < kProtocolTable.size(); ++i) {
    ProtocolBoxes[i]->setChecked(settings_.*kProtocolTable[i].enabled);
  }

  CheckBoxIPAddressEnabled->setChecked(settings_.IPAddressEnabled);
  CheckBoxIPAddressExclude->setChecked(settings_.IPAddressExclude);
  EditIPAddress->setText(QString::fromStdString(FilterAddressText(settings_.IPAddress)));
  CheckBoxIPAddressEnabledClick();

  CheckBoxTCPPortEnabled->setChecked(settings_.TCPPortEnabled);
  CheckBoxTCPPortExclude->setChecked(settings_.TCPPortExclude);
  ShowPort(*ComboBoxTCPPort, settings_.TCPPort, /*tcp=*/true);
  CheckBoxTCPPortEnabledClick();

  CheckBoxUDPPortEnabled->setChecked(settings_.UDPPortEnabled);
  CheckBoxUDPPortExclude->setChecked(settings_.UDPPortExclude);
  ShowPort(*ComboBoxUDPPort, settings_.UDPPort, /*tcp=*/false);
  CheckBoxUDPPortEnabledClick();

  // Each visit starts at the top, whatever a cancelled one left focused.
  CheckBoxProtocolICMP->setFocus(Qt::OtherFocusReason);
}

void TFormFilters::CheckBoxIPAddressEnabledClick() {
  const bool on = CheckBoxIPAddressEnabled->isChecked();
  EditIPAddress->setEnabled(on);
  CheckBoxIPAddressExclude->setEnabled(on);
}

void TFormFilters::CheckBoxTCPPortEnabledClick() {
  const bool on = CheckBoxTCPPortEnabled->isChecked();
  ComboBoxTCPPort->setEnabled(on);
  CheckBoxTCPPortExclude->setEnabled(on);
}

void TFormFilters::CheckBoxUDPPortEnabledClick() {
  const bool on = CheckBoxUDPPortEnabled->isChecked();
  ComboBoxUDPPort->setEnabled(on);
  CheckBoxUDPPortExclude->setEnabled(on);
}

void TFormFilters::Warn(const QString& text) { ShowMessageBox(this, QMessageBox::Warning, text); }

void TFormFilters::BitBtnOKClick() {
  // A field is checked only while its filter is on; the first bad one ends
  // the click with nothing written.
  std::optional<std::uint32_t> address;
  if (CheckBoxIPAddressEnabled->isChecked()) {
    address = ParseFilterAddress(StdText(EditIPAddress->text()));
    if (!address) {
      Warn(QStringLiteral("Wrong IP address!"));
      EditIPAddress->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  std::optional<std::uint16_t> tcp_port;
  if (CheckBoxTCPPortEnabled->isChecked()) {
    tcp_port = ParseFilterPort(StdText(ComboBoxTCPPort->currentText()));
    if (!tcp_port) {
      Warn(QStringLiteral("Wrong TCP port!"));
      ComboBoxTCPPort->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  std::optional<std::uint16_t> udp_port;
  if (CheckBoxUDPPortEnabled->isChecked()) {
    udp_port = ParseFilterPort(StdText(ComboBoxUDPPort->currentText()));
    if (!udp_port) {
      Warn(QStringLiteral("Wrong UDP port!"));
      ComboBoxUDPPort->setFocus(Qt::OtherFocusReason);
      return;
    }
  }

  for (std::size_t i = 0; i < kProtocolTable.size(); ++i) {
    settings_.*kProtocolTable[i].enabled = ProtocolBoxes[i]->isChecked();
  }

  // An address or port is written only while its filter is on, so the last
  // one used survives switching the filter off.
  settings_.IPAddressEnabled = CheckBoxIPAddressEnabled->isChecked();
  settings_.IPAddressExclude = CheckBoxIPAddressExclude->isChecked();
  if (address) settings_.IPAddress = *address;

  settings_.TCPPortEnabled = CheckBoxTCPPortEnabled->isChecked();
  settings_.TCPPortExclude = CheckBoxTCPPortExclude->isChecked();
  if (tcp_port) settings_.TCPPort = *tcp_port;

  settings_.UDPPortEnabled = CheckBoxUDPPortEnabled->isChecked();
  settings_.UDPPortExclude = CheckBoxUDPPortExclude->isChecked();
  if (udp_port) settings_.UDPPort = *udp_port;

  accept();
}

void TFormFilters::BitBtnRemoveAllFiltersClick() {
  const QMessageBox::StandardButton answer =
      ShowMessageBox(this, QMessageBox::Question, QStringLiteral("Remove all filters?"),
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
  if (answer != QMessageBox::Yes) return;

  for (QCheckBox* protocol : {CheckBoxProtocolICMP, CheckBoxProtocolIGMP, CheckBoxProtocolTCP,
                              CheckBoxProtocolUDP, CheckBoxProtocolOther}) {
    protocol->setChecked(true);
  }
  // The Exclude boxes and the fields keep what they hold; the enabling rules
  // only grey them out.
  CheckBoxIPAddressEnabled->setChecked(false);
  CheckBoxTCPPortEnabled->setChecked(false);
  CheckBoxUDPPortEnabled->setChecked(false);
}

bool TFormFilters::EditIPAddressKeyPress(const QKeyEvent& key) const {
  return IsForbiddenCharacter(key, FieldKind::Address);
}

bool TFormFilters::ComboBoxTCPPortKeyPress(const QComboBox& field, const QKeyEvent& key) const {
  if (IsForbiddenCharacter(key, FieldKind::Port)) return true;
  const QString typed = TypedText(key);
  if (typed.isEmpty()) return false;
  // The limit holds for typing only: a digit that would make the field
  // longer than it allows is dropped, though a chosen item may be longer.
  const QLineEdit& edit = *field.lineEdit();
  const qsizetype length = edit.text().size() - edit.selectedText().size() + typed.size();
  return length > kPortMaxTyped;
}

bool TFormFilters::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto& key = *static_cast<const QKeyEvent*>(event);
    bool discard = false;
    if (watched == EditIPAddress) {
      discard = EditIPAddressKeyPress(key);
    } else if (watched == ComboBoxTCPPort || watched == ComboBoxTCPPort->lineEdit()) {
      discard = ComboBoxTCPPortKeyPress(*ComboBoxTCPPort, key);
    } else if (watched == ComboBoxUDPPort || watched == ComboBoxUDPPort->lineEdit()) {
      discard = ComboBoxTCPPortKeyPress(*ComboBoxUDPPort, key);
    }
    if (discard) return true;
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace lumacap
