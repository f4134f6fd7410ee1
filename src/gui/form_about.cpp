#include "gui/form_about.h"

#include <qdrawutil.h>

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <algorithm>

#include "gui/dialog_placement.h"
#include "gui/program_images.h"
#include "gui/string_table.h"
#include "lumacap/version.h"

namespace lumacap {

namespace {

// Every child is placed at absolute coordinates, so the size is fixed in the constructor to keep
// them in place.
constexpr int kClientWidth = 393;
constexpr int kClientHeight = 176;

// The framed area behind the texts: a lowered outer edge around a raised
// inner one.
class AboutPanel : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect outer = rect();
    // A one pixel sunken frame, then a raised one inset by a pixel on each side: the 377 by 129
    // panel gets an inner frame at (1,1) of 375 by 127.
    qDrawShadePanel(&painter, outer, palette(), /*sunken=*/true, 1);
    qDrawShadePanel(&painter, outer.adjusted(1, 1, -1, -1), palette(), /*sunken=*/false, 1);
  }
};

// The label is a child of parent, which deletes it; callers size it with adjustSize once its font
// is set.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->move(left, top);
  return label;
}

// Only WindowText changes; the copied palette keeps every other role the label inherited.
void SetTextColor(QLabel* label, const QColor& color) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
}

}  // namespace

TFormAbout::TFormAbout(unsigned version_major, unsigned version_minor, unsigned version_release,
                       unsigned version_build, QWidget* parent, UrlOpener opener)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      opener_(std::move(opener)) {
  setObjectName(QStringLiteral("FormAbout"));
  setFixedSize(kClientWidth, kClientHeight);
  setModal(true);

  QFont dialog_font = font();
  dialog_font.setPointSize(8);
  setFont(dialog_font);

  const QString title = QString::fromLatin1(kAppTitle);
  setWindowTitle(QStringLiteral("About ") + title);

  auto* panel = new AboutPanel(this);
  panel->setObjectName(QStringLiteral("PanelAbout"));
  panel->setGeometry(8, 8, 377, 129);

  // The shadow goes in first so that it lies beneath the name: the name is
  // drawn without a background, so the shadow shows along its right edge.
  QFont title_font = dialog_font;
  title_font.setPixelSize(32);
  title_font.setBold(true);
  // Placed at 0,0 for now; it is moved once the name's size is known.
  LabelProductNameShadow = MakeLabel(panel, "LabelProductNameShadow", title, 0, 0);
  LabelProductNameShadow->setFont(title_font);
  SetTextColor(LabelProductNameShadow, QColor(0, 255, 0));
  LabelProductNameShadow->setAutoFillBackground(true);

  auto* program_icon = new QLabel(panel);
  program_icon->setObjectName(QStringLiteral("ImageProgramIcon"));
  program_icon->setGeometry(8, 8, 48, 48);
  program_icon->setScaledContents(true);
  program_icon->setPixmap(ProgramIcon().pixmap(48, 48));

  LabelProductName = MakeLabel(panel, "LabelProductName", title, 88, 8);
  LabelProductName->setFont(title_font);
  // Sizes the name to its text, so that its geometry can place the shadow and the description.
  LabelProductName->adjustSize();

  LabelProductNameShadow->adjustSize();
  // Same text and font, so the same size as the name; one pixel to the right makes the green show
  // only along the right edge.
  LabelProductNameShadow->move(LabelProductName->x() + 1, LabelProductName->y());
  // lower() stacks the shadow beneath every sibling, the name included.
  LabelProductNameShadow->lower();

  QFont version_font = dialog_font;
  version_font.setPointSize(10);
  version_font.setBold(true);
  // Version 1, 2, 3, build 45 reads "Version 1.2.3 (Build 45)".
  LabelVersion = MakeLabel(panel, "LabelVersion",
                           QStringLiteral("Version %1.%2.%3 (Build %4)")
                               .arg(version_major)
                               .arg(version_minor)
                               .arg(version_release)
                               .arg(version_build),
                           96, 48);
  LabelVersion->setFont(version_font);
  LabelVersion->adjustSize();

  LabelCopyright = MakeLabel(panel, "LabelCopyright", LoadResString(kStrCopyright), 96, 80);
  LabelCopyright->adjustSize();

  QFont description_font = dialog_font;
  description_font.setBold(true);
  description_font.setItalic(true);
  // Fonts here run wider than the ones the layout was drawn for; a label
  // that follows another on its line keeps a small gap to it instead of
  // running into it.
  const auto after = [](const QLabel* left, int x) {
    return std::max(x, left->geometry().right() + 6);
  };
  // The description sits at x 256 unless the name ends past 250; a name whose right edge is at 300
  // puts it at 306.
  LabelProductDescription = MakeLabel(panel, "LabelProductDescription", LoadResString(kStrFreeware),
                                      after(LabelProductName, 256), 30);
  LabelProductDescription->setFont(description_font);
  SetTextColor(LabelProductDescription, QColor(0, 0, 128));
  LabelProductDescription->adjustSize();

  auto* company_logo = new QLabel(panel);
  company_logo->setObjectName(QStringLiteral("ImageCompanyLogo"));
  company_logo->setGeometry(8, 88, 32, 32);
  company_logo->setPixmap(CompanyLogo().pixmap(32, 32));

  LabelLabelCompanyWebAddress =
      MakeLabel(panel, "LabelLabelCompanyWebAddress", QStringLiteral("Internet:"), 96, 104);
  LabelLabelCompanyWebAddress->adjustSize();

  // Loaded once for both the text and the tooltip; a click loads it again.
  const QString web_address = LoadResString(kStrWebAddress);
  LabelCompanyWebAddress = MakeLabel(panel, "LabelCompanyWebAddress", web_address,
                                     after(LabelLabelCompanyWebAddress, 144), 104);
  QFont link_font = dialog_font;
  link_font.setUnderline(true);
  LabelCompanyWebAddress->setFont(link_font);
  SetTextColor(LabelCompanyWebAddress, QColor(0, 0, 255));
  LabelCompanyWebAddress->setCursor(Qt::PointingHandCursor);
  LabelCompanyWebAddress->setToolTip(web_address);
  LabelCompanyWebAddress->adjustSize();
  // A QLabel has no click signal, so clicks reach the dialog through eventFilter.
  LabelCompanyWebAddress->installEventFilter(this);

  BitBtnOK = new QPushButton(QStringLiteral("OK"), this);
  BitBtnOK->setObjectName(QStringLiteral("BitBtnOK"));
  BitBtnOK->setGeometry(310, 144, 75, 25);
  BitBtnOK->setDefault(true);
  connect(BitBtnOK, &QPushButton::clicked, this, &QDialog::accept);
}

void TFormAbout::LabelCompanyWebAddressClick() {
  // The same address the label shows, taken from the string table on every click.
  OpenOrExplain(this, opener_, QUrl(LoadResString(kStrWebAddress)));
}

bool TFormAbout::eventFilter(QObject* watched, QEvent* event) {
  // A click counts on release, not on press, so pressing on the label and letting go outside it
  // opens nothing.
  if (watched == LabelCompanyWebAddress && event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        LabelCompanyWebAddress->rect().contains(mouse->position().toPoint())) {
      LabelCompanyWebAddressClick();
      // Returning true consumes the release, so the label itself never sees it.
      return true;
    }
  }
  // Every other event, and every other watched object, goes to the base class.
  return QDialog::eventFilter(watched, event);
}

void TFormAbout::keyPressEvent(QKeyEvent* event) {
  // Esc presses OK just as Enter does: the box has a single way out.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Through click(), so Esc takes the same clicked signal to accept as the mouse does.
    BitBtnOK->click();
    return;
  }
  // Enter, Esc with a modifier and every other key get the dialog's usual handling.
  QDialog::keyPressEvent(event);
}

void TFormAbout::showEvent(QShowEvent* event) {
  // Centred when it opens; a restore after minimizing leaves it where it was.
  if (!event->spontaneous()) CentreOnScreen(*this);
  QDialog::showEvent(event);
}

}  // namespace lumacap
