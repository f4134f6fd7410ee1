// The main window's first placement on a desktop-sized screen: without a
// saved placement it opens at about two thirds of the screen, centred, with
// every column of the list in full; a saved placement is taken as it is.

#include <QHeaderView>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "file_test_support.h"
#include "gui/form_main.h"
#include "gui_test_support.h"

using lumacap::TFormMain;
using lumacap::test::TempDir;
using lumacap::test::WriteAll;

namespace {

// The screen this test program runs on (see main).
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

}  // namespace

class FirstRunWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;

  std::string BesideProgram() const { return *folder_ / "lumacap.ini"; }

 private slots:
  void initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    QCOMPARE(QGuiApplication::primaryScreen()->availableGeometry(),
             QRect(0, 0, kScreenWidth, kScreenHeight));
  }

  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    lumacap::testing::KeepSettingsIn(folder_->path(), *folder_ / "config");
  }

  void cleanup() { folder_.reset(); }

  void placement_data() {
    QTest::addColumn<QByteArray>("file");  // empty: no settings file at all
    QTest::addColumn<QRect>("expected");
    QTest::addColumn<bool>("maximized");
    const QRect comfortable(320, 180, 1280, 720);
    QTest::newRow("no settings file") << QByteArray() << comfortable << false;
    QTest::newRow("no WINDOW section")
        << QByteArray("[GLOBAL]\nAutoscroll=0\n[FILTERS_PROTOCOLS]\nICMP=0\n") << comfortable
        << false;
    // Saved while maximized on the first run: the normal placement is still
    // the comfortable one.
    QTest::newRow("maximized alone")
        << QByteArray("[WINDOW]\nMaximized=1\n") << comfortable << true;
    // What a user saved, even the smallest size, stays as it was.
    QTest::newRow("saved smallest")
        << QByteArray("[WINDOW]\nLeft=730\nTop=390\nWidth=460\nHeight=300\nMaximized=0\n")
        << QRect(730, 390, 460, 300) << false;
    QTest::newRow("saved with centring")
        << QByteArray("[WINDOW]\nLeft=-1\nTop=-1\nWidth=500\nHeight=400\n")
        << QRect(710, 340, 500, 400) << false;
  }

  void placement() {
    QFETCH(QByteArray, file);
    QFETCH(QRect, expected);
    QFETCH(bool, maximized);
    if (!file.isEmpty()) WriteAll(BesideProgram(), file.toStdString());
    TFormMain form({});
    QCOMPARE(form.geometry(), expected);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_COMPARE(form.isMaximized(), maximized);
    QCOMPARE(form.normalGeometry(), expected);
    if (expected.width() < 1000) return;
    // Every column in full, Info included.
    const QHeaderView* columns = form.ListViewSniffer->horizontalHeader();
    const int last = columns->count() - 1;
    QVERIFY(columns->sectionViewportPosition(last) + columns->sectionSize(last) <=
            form.ListViewSniffer->viewport()->width());
  }
};

int main(int argc, char** argv) {
  // A screen of a usual desktop size instead of the offscreen platform's
  // small default one.
  QTemporaryDir folder;
  if (!folder.isValid()) return 1;
  const QString config = folder.filePath(QStringLiteral("screen.json"));
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly)) return 1;
  file.write(QStringLiteral(R"({"screens": [{"name": "desktop", "x": 0, "y": 0, "width": %1,)"
                            R"( "height": %2, "logicalDpi": 96, "dpr": 1}]})")
                 .arg(kScreenWidth)
                 .arg(kScreenHeight)
                 .toUtf8());
  file.close();
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
  QApplication application(argc, argv);
  FirstRunWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "first_run_window_test.moc"
