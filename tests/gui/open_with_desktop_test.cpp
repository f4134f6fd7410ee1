// Opening a document with the desktop's programs: when none can be started,
// the user is told which file or address could not be shown.

#include "gui/open_with_desktop.h"

#include <QFile>
#include <QtTest>
#include <stdexcept>

#include "gui/form_main.h"
#include "gui_test_support.h"

using lumacap::TFormMain;
using lumacap::testing::BoxAnswerer;

// Qt Test runs initTestCase first, then the data-driven test once for each row that its _data slot
// adds, then the FAQ test.
class OpenWithDesktopTest : public QObject {
  Q_OBJECT

 private slots:
  // Keeps the application from quitting when a test's last window closes, so later tests still run
  // in a live application.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void failureNamesWhatCouldNotBeOpened_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<int>("outcome");  // 1 opened, 0 refused, -1 throws
    QTest::addColumn<QString>("named");
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/opt/lumacap/LumacapFAQ.html"));
    const QUrl web(QStringLiteral("https://lumacap.example/"));
    // An empty "named" column means no box is expected, so the test stops after checking that none
    // appeared.
    QTest::newRow("opened") << file << 1 << QString();
    QTest::newRow("file refused") << file << 0 << QStringLiteral("/opt/lumacap/LumacapFAQ.html");
    QTest::newRow("address refused") << web << 0 << QStringLiteral("https://lumacap.example/");
    QTest::newRow("opener fails") << file << -1 << QStringLiteral("/opt/lumacap/LumacapFAQ.html");
  }

  void failureNamesWhatCouldNotBeOpened() {
    QFETCH(QUrl, url);
    QFETCH(int, outcome);
    QFETCH(QString, named);
    QList<QUrl> asked;
    // The opener records every URL it is asked for, then succeeds, refuses or throws as the row's
    // outcome says.
    const lumacap::UrlOpener opener = [&](const QUrl& each) {
      asked << each;
      if (outcome < 0) throw std::runtime_error("no desktop");
      return outcome > 0;
    };
    BoxAnswerer answerer(QMessageBox::Ok);
    // A throwing opener counts as a refusal here: the call must return false and must not let the
    // exception escape.
    QCOMPARE(lumacap::OpenOrExplain(nullptr, opener, url), outcome > 0);
    QCOMPARE(asked, QList<QUrl>({url}));
    if (named.isEmpty()) {
      QVERIFY(answerer.boxes().empty());
      return;
    }
    QCOMPARE(answerer.boxes().size(), size_t(1));
    const auto& box = answerer.boxes().front();
    // A refusal and a throw give the same text, which names a file URL by its local path and a web
    // URL by its full address.
    QCOMPARE(box.text, QStringLiteral("Unable to open ") + named +
                           QStringLiteral(": no program to show it could be started."));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Lumacap"));
  }

  void faqWithoutABrowserSaysWhere() {
    const QString path = TFormMain::FAQPath();
    // A placeholder FAQ is written only when none exists, and only that one is removed afterwards.
    const bool made = !QFile::exists(path);
    if (made) {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("<html></html>");
    }
    TFormMain form({});
    form.OpenUrl = [](const QUrl&) { return false; };  // no browser could be started
    BoxAnswerer answerer(QMessageBox::Ok);
    form.MainMenuFAQClick();
    // Removed before the checks, because a failing QCOMPARE returns early and would leave the file
    // behind.
    if (made) QFile::remove(path);
    QCOMPARE(answerer.boxes().size(), size_t(1));
    QVERIFY2(answerer.boxes().front().text.contains(path),
             qPrintable(answerer.boxes().front().text));
    QCOMPARE(answerer.boxes().front().icon, QMessageBox::Warning);
  }
};

QTEST_MAIN(OpenWithDesktopTest)
#include "open_with_desktop_test.moc"
