// The main window's placement from a settings file that holds extreme edges:
// the window starts, closes and saves a placement the next start can use.

#include <QtTest>
#include <climits>
#include <memory>

#include "core/settings/settings_file.h"
#include "file_test_support.h"
#include "gui/form_main.h"
#include "gui_test_support.h"

using lumacap::TFormMain;
using lumacap::test::ReadAll;
using lumacap::test::TempDir;
using lumacap::test::WriteAll;

namespace {

// The value of a key in the [WINDOW] lines of a saved file; LLONG_MIN when
// it is missing.
long long Saved(const std::string& text, const std::string& key) {
  const std::size_t at = text.find("\n" + key + "=");
  if (at == std::string::npos) return LLONG_MIN;
  return std::stoll(text.substr(at + key.size() + 2));
}

}  // namespace

class WindowPlacementTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;

  std::string BesideProgram() const { return *folder_ / "lumacap.ini"; }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    lumacap::testing::KeepSettingsIn(folder_->path(), *folder_ / "config");
  }

  void cleanup() { folder_.reset(); }

  void extremeEdgesStartCloseAndSaveAUsableSize_data() {
    QTest::addColumn<QByteArray>("window");
    // Where the window is placed from the file; a null rectangle: anywhere
    // Qt can represent, as long as the size holds.
    QTest::addColumn<QRect>("kept");
    QTest::newRow("top at the largest int")
        << QByteArray("Left=100\nTop=2147483647\nWidth=500\nHeight=400") << QRect();
    QTest::newRow("left near the largest int")
        << QByteArray("Left=2147483400\nTop=100\nWidth=500\nHeight=400") << QRect();
    QTest::newRow("left at the smallest int")
        << QByteArray("Left=-2147483648\nTop=100\nWidth=500\nHeight=400") << QRect();
    QTest::newRow("top at the smallest int")
        << QByteArray("Left=100\nTop=-2147483648\nWidth=500\nHeight=400") << QRect();
    QTest::newRow("both at the largest int")
        << QByteArray("Left=2147483647\nTop=2147483647\nWidth=500\nHeight=400") << QRect();
    // Far off every screen, but nowhere near overflowing: as it was.
    QTest::newRow("far away kept")
        << QByteArray("Left=-1000000\nTop=1000000\nWidth=500\nHeight=400")
        << QRect(-1000000, 1000000, 500, 400);
    QTest::newRow("near the screen kept")
        << QByteArray("Left=-5\nTop=10\nWidth=500\nHeight=400") << QRect(-5, 10, 500, 400);
  }

  void extremeEdgesStartCloseAndSaveAUsableSize() {
    QFETCH(QByteArray, window);
    QFETCH(QRect, kept);
    WriteAll(BesideProgram(), "[WINDOW]\n" + window.toStdString() + "\n");
    QRect at_close;
    {
      TFormMain form({"-NoPromptOnClose"});
      if (!kept.isNull()) QCOMPARE(form.geometry(), kept);
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      QCOMPARE(form.size(), QSize(500, 400));
      // A resize runs the window's own layout rules on the new size.
      form.resize(520, 410);
      QTRY_COMPARE(form.size(), QSize(520, 410));
      at_close = form.normalGeometry();
      QVERIFY(form.close());
    }
    const std::string saved = ReadAll(BesideProgram());
    QVERIFY2(Saved(saved, "Width") == 520 && Saved(saved, "Height") == 410, saved.c_str());
    const long long left = Saved(saved, "Left");
    const long long top = Saved(saved, "Top");
    QCOMPARE(left, static_cast<long long>(at_close.left()));
    QCOMPARE(top, static_cast<long long>(at_close.top()));
    // Edge and size add up without overflowing.
    QVERIFY2(left >= INT_MIN && left + 520 <= INT_MAX, saved.c_str());
    QVERIFY2(top >= INT_MIN && top + 410 <= INT_MAX, saved.c_str());

    // The next start takes the saved placement as it is.
    TFormMain next({"-NoPromptOnClose"});
    QCOMPARE(next.geometry().size(), QSize(520, 410));
    QCOMPARE(static_cast<long long>(next.geometry().left()), left);
    QCOMPARE(static_cast<long long>(next.geometry().top()), top);
  }
};

QTEST_MAIN(WindowPlacementTest)
#include "window_placement_test.moc"
