#pragma once

#include <QDialog>
#include <array>

#include "core/decoders/protocol_table.h"
#include "core/filters/filter_settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLineEdit;
class QPushButton;

namespace lumacap {

// The Filters dialog. It edits the FilterSettings record it was given (the
// main window's own) and nothing else: its controls are loaded from the
// record each time it is shown, and written back only by OK with valid input.
// The settings file is not its business.
//
//   FormFilters = new TFormFilters(Filters, this);   // once, kept hidden
//   FormFilters->exec();                               // the Filters command
class TFormFilters : public QDialog {
  Q_OBJECT

 public:
  explicit TFormFilters(FilterSettings& settings, QWidget* parent = nullptr);

  // Loads every control from the record; runs each time the dialog is shown.
  void FormShow();
  // The enabling rule of each group: its field and its Exclude box follow
  // its Enabled box.
  void CheckBoxIPAddressEnabledClick();
  void CheckBoxTCPPortEnabledClick();
  void CheckBoxUDPPortEnabledClick();
  // Checks the fields of the filters that are on, then writes back and
  // closes, or names the first bad field and keeps the dialog open.
  void BitBtnOKClick();
  // After a confirmation, every protocol on and the three filters off, in
  // the controls only: OK still has to confirm it.
  void BitBtnRemoveAllFiltersClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The character filters of the address and port fields; true when the key
  // must not reach the field.
  bool EditIPAddressKeyPress(const QKeyEvent& key) const;
  bool ComboBoxTCPPortKeyPress(const QComboBox& field, const QKeyEvent& key) const;
  void Warn(const QString& text);

  FilterSettings& settings_;

  QGroupBox* GroupBoxProtocols = nullptr;
  // The protocol boxes in the protocol table's order; the names below are
  // the same boxes.
  std::array<QCheckBox*, kProtocolTable.size()> ProtocolBoxes{};
  QCheckBox* CheckBoxProtocolICMP = nullptr;
  QCheckBox* CheckBoxProtocolIGMP = nullptr;
  QCheckBox* CheckBoxProtocolTCP = nullptr;
  QCheckBox* CheckBoxProtocolUDP = nullptr;
  QCheckBox* CheckBoxProtocolOther = nullptr;
  QGroupBox* GroupBoxIPAddress = nullptr;
  QCheckBox* CheckBoxIPAddressEnabled = nullptr;
  QCheckBox* CheckBoxIPAddressExclude = nullptr;
  QLineEdit* EditIPAddress = nullptr;
  QGroupBox* GroupBoxTCPPort = nullptr;
  QCheckBox* CheckBoxTCPPortEnabled = nullptr;
  QCheckBox* CheckBoxTCPPortExclude = nullptr;
  QComboBox* ComboBoxTCPPort = nullptr;
  QGroupBox* GroupBoxUDPPort = nullptr;
  QCheckBox* CheckBoxUDPPortEnabled = nullptr;
  QCheckBox* CheckBoxUDPPortExclude = nullptr;
  QComboBox* ComboBoxUDPPort = nullptr;
  QPushButton* BitBtnRemoveAllFilters = nullptr;
  QPushButton* BitBtnCancel = nullptr;
  QPushButton* BitBtnOK = nullptr;
};

}  // namespace lumacap
