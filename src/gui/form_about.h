#pragma once

#include <QDialog>

#include "gui/open_with_desktop.h"

class QLabel;
class QPushButton;

namespace lumacap {

// The About box. The main window makes a new one for every showing, shows it
// modally and deletes it, so nothing of it outlives one visit:
//
//   TFormAbout about(VersionMajor, VersionMinor, VersionRelease, VersionBuild);
//   about.exec();
class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  // opener opens the web address; empty: the desktop's handler for it.
  TFormAbout(unsigned version_major, unsigned version_minor, unsigned version_release,
             unsigned version_build, QWidget* parent = nullptr, UrlOpener opener = {});

  // Hands the product's web address to the opener; the box stays open. When
  // nothing could be started to show it, a warning names the address.
  void LabelCompanyWebAddressClick();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  UrlOpener opener_;
  QLabel* LabelProductNameShadow = nullptr;
  QLabel* LabelProductName = nullptr;
  QLabel* LabelVersion = nullptr;
  QLabel* LabelCopyright = nullptr;
  QLabel* LabelProductDescription = nullptr;
  QLabel* LabelLabelCompanyWebAddress = nullptr;
  QLabel* LabelCompanyWebAddress = nullptr;
  QPushButton* BitBtnOK = nullptr;
};

}  // namespace lumacap
