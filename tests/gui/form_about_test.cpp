// The About box through its real widgets: its texts, a fresh box for every
// showing, and the web address that opens without closing the box.

#include "gui/form_about.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QtTest>
#include <memory>
#include <vector>

#include "gui/string_table.h"
#include "gui_test_support.h"

using lumacap::TFormAbout;
using lumacap::testing::BoxAnswerer;
using lumacap::testing::SeenBox;

namespace {

QString LabelText(QWidget& box, const char* name) {
  auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
  if (label == nullptr) qFatal("no label named %s", name);
  return label->text();
}

// Shows a box modally and closes it with a key once it is up; returns the
// dialog's result.
int ExecAndPress(TFormAbout& box, Qt::Key key) {
  QTimer::singleShot(0, &box, [&box, key] {
    if (QTest::qWaitForWindowExposed(&box)) QTest::keyClick(&box, key);
  });
  return box.exec();
}

}  // namespace

class FormAboutTest : public QObject {
  Q_OBJECT

 private slots:
  void ShowsTheProductTexts_data() {
    QTest::addColumn<QList<int>>("version");
    QTest::addColumn<QString>("line");
    QTest::newRow("this release") << QList<int>{1, 4, 0, 11} << "Version 1.4.0 (Build 11)";
    QTest::newRow("numbers above 9") << QList<int>{2, 10, 3, 145} << "Version 2.10.3 (Build 145)";
    QTest::newRow("largest") << QList<int>{65535, 0, 65535, 65535}
                             << "Version 65535.0.65535 (Build 65535)";
  }
  void ShowsTheProductTexts() {
    QFETCH(QList<int>, version);
    QFETCH(QString, line);
    TFormAbout box(version[0], version[1], version[2], version[3]);
    QCOMPARE(box.windowTitle(), QStringLiteral("About Lumacap"));
    QCOMPARE(box.size(), QSize(393, 176));
    QCOMPARE(box.minimumSize(), box.maximumSize());
    QCOMPARE(LabelText(box, "LabelVersion"), line);
    QCOMPARE(LabelText(box, "LabelProductName"), QStringLiteral("Lumacap"));
    QCOMPARE(LabelText(box, "LabelProductNameShadow"), QStringLiteral("Lumacap"));
    QCOMPARE(LabelText(box, "LabelProductDescription"), QStringLiteral("FREEWARE"));
    QCOMPARE(LabelText(box, "LabelCopyright"), lumacap::LoadResString(lumacap::kStrCopyright));
    QVERIFY(LabelText(box, "LabelCopyright").startsWith(QStringLiteral("Copyright")));
    QCOMPARE(LabelText(box, "LabelLabelCompanyWebAddress"), QStringLiteral("Internet:"));

    auto* web = box.findChild<QLabel*>(QStringLiteral("LabelCompanyWebAddress"));
    const QString address = lumacap::LoadResString(lumacap::kStrWebAddress);
    QVERIFY(QUrl(address).isValid());
    QVERIFY(QUrl(address).scheme().startsWith(QStringLiteral("http")));
    QCOMPARE(web->text(), address);
    QCOMPARE(web->toolTip(), address);
    QCOMPARE(web->cursor().shape(), Qt::PointingHandCursor);
    QVERIFY(web->font().underline());

    // The shadow lies one pixel to the right of the name, beneath it.
    auto* name = box.findChild<QLabel*>(QStringLiteral("LabelProductName"));
    auto* shadow = box.findChild<QLabel*>(QStringLiteral("LabelProductNameShadow"));
    QCOMPARE(shadow->pos(), name->pos() + QPoint(1, 0));
    QCOMPARE(shadow->palette().color(QPalette::WindowText), QColor(Qt::green));
    const QObjectList& siblings = name->parent()->children();
    QVERIFY(siblings.indexOf(shadow) < siblings.indexOf(name));
  }

  void EnterAndEscapeBothClose_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Esc") << int(Qt::Key_Escape);
  }
  void EnterAndEscapeBothClose() {
    QFETCH(int, key);
    TFormAbout box(1, 4, 0, 11);
    QCOMPARE(ExecAndPress(box, static_cast<Qt::Key>(key)), int(QDialog::Accepted));
    QVERIFY(!box.isVisible());
  }

  void EveryShowingIsAFreshBox() {
    // As the About command does it: make, show modally, delete.
    std::vector<QString> versions;
    QPointer<TFormAbout> first;
    for (int showing = 0; showing < 2; ++showing) {
      auto box = std::make_unique<TFormAbout>(1, 4, 0, 11);
      if (showing == 0) {
        first = box.get();
        // Whatever a visit leaves behind must not reach the next one.
        box->findChild<QLabel*>(QStringLiteral("LabelVersion"))->setText(QStringLiteral("x"));
      } else {
        QVERIFY(first.isNull());
      }
      versions.push_back(LabelText(*box, "LabelVersion"));
      QCOMPARE(ExecAndPress(*box, Qt::Key_Return), int(QDialog::Accepted));
    }
    QCOMPARE(versions[1], QStringLiteral("Version 1.4.0 (Build 11)"));
  }

  void ClickingTheWebAddressOpensItAndKeepsTheBoxOpen() {
    std::vector<QUrl> opened;
    TFormAbout box(1, 4, 0, 11, nullptr, [&opened](const QUrl& url) {
      opened.push_back(url);
      return true;
    });
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto* web = box.findChild<QLabel*>(QStringLiteral("LabelCompanyWebAddress"));
    QTest::mouseClick(web, Qt::LeftButton);
    QCOMPARE(opened.size(), std::size_t{1});
    QCOMPARE(opened[0], QUrl(lumacap::LoadResString(lumacap::kStrWebAddress)));
    QVERIFY(box.isVisible());

    // A click elsewhere in the box opens nothing.
    QTest::mouseClick(box.findChild<QLabel*>(QStringLiteral("LabelCopyright")), Qt::LeftButton);
    QCOMPARE(opened.size(), std::size_t{1});
  }

  // No program could be started for the address: a warning says so and names
  // it, and the box stays open.
  void AnAddressThatCannotBeOpenedIsNamed_data() {
    QTest::addColumn<bool>("desktop");
    QTest::newRow("the opener fails") << false;
    QTest::newRow("the desktop's handler fails") << true;
  }
  void AnAddressThatCannotBeOpenedIsNamed() {
    QFETCH(bool, desktop);
    const QString address = lumacap::LoadResString(lumacap::kStrWebAddress);
    int tried = 0;
    lumacap::UrlOpener failing = [&tried](const QUrl&) {
      ++tried;
      return false;
    };
    // The desktop's own path, made to fail for certain: the handler for the
    // address's scheme has no such method, so the call cannot be made and no
    // program is ever started.
    QObject handler;
    const QString scheme = QUrl(address).scheme();
    if (desktop) {
      QDesktopServices::setUrlHandler(scheme, &handler, "noSuchMethod");
      QTest::ignoreMessage(QtWarningMsg,
                           "QMetaObject::invokeMethod: No such method QObject::noSuchMethod(QUrl)");
    }
    const auto unset = qScopeGuard([&] {
      if (desktop) QDesktopServices::unsetUrlHandler(scheme);
    });
    TFormAbout box(1, 4, 0, 11, nullptr, desktop ? lumacap::UrlOpener{} : failing);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    std::vector<SeenBox> boxes;
    {
      BoxAnswerer answerer(QMessageBox::Ok);
      QTest::mouseClick(box.findChild<QLabel*>(QStringLiteral("LabelCompanyWebAddress")),
                        Qt::LeftButton);
      boxes = answerer.boxes();
    }
    QCOMPARE(tried, desktop ? 0 : 1);
    QCOMPARE(boxes.size(), std::size_t{1});
    QCOMPARE(boxes[0].text,
             "Unable to open " + address + ": no program to show it could be started.");
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(boxes[0].title, QStringLiteral("Lumacap"));
    QVERIFY(box.isVisible());
  }
};

QTEST_MAIN(FormAboutTest)
#include "form_about_test.moc"
