#pragma once

#include <QDialog>
#include <QUrl>
#include <functional>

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
  // Opens a web address; by default the desktop's handler for it.
  using UrlOpener = std::function<void(const QUrl&)>;

  TFormAbout(unsigned version_major, unsigned version_minor, unsigned version_release,
             unsigned version_build, QWidget* parent = nullptr, UrlOpener opener = {});

  // Hands the product's web address to the opener; the box stays open.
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
