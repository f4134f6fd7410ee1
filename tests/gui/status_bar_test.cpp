// The main window's status bar: panels that can be told apart, and the panel
// after the three described ones with the captured interface, the rows and
// the kernel's drops. The test program moves itself into a network
// namespace of its own, so a capture sees only what it sends to 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QStatusBar>
#include <QtTest>

#include "built_helper.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"

using lumacap::TFormMain;

namespace {

bool g_isolated = false;

// Sends `count` small UDP datagrams to a socket of its own on 127.0.0.1
// that never reads them (an open port: no ICMP error joins the capture).
bool SendToLoopback(int count) {
  const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bool ok = receiver >= 0 && sender >= 0 &&
            ::bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  for (int i = 0; ok && i < count; ++i) {
    ok = ::sendto(sender, "status", 6, 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 6;
  }
  if (sender >= 0) ::close(sender);
  if (receiver >= 0) ::close(receiver);
  return ok;
}

}  // namespace

class StatusBarTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void panelsAreSeparatedAndInOrder() {
    TFormMain form({});
    form.resize(800, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QLabel* panels[] = {form.StatusPanelLogo, form.StatusPanelText, form.StatusPanelEmpty,
                              form.StatusPanelCapture};
    const QImage bar = form.StatusBarMain->grab().toImage();
    const QColor background = bar.pixelColor(bar.width() - 1, bar.height() / 2);
    int previous_right = -1;
    for (const QLabel* panel : panels) {
      const QRect at = panel->geometry();
      QVERIFY2(at.left() > previous_right, qPrintable(panel->objectName()));
      previous_right = at.right();
      // Both edges of a panel are drawn in a colour of their own, also where
      // two panels meet.
      for (const int x : {at.left(), at.right()}) {
        QVERIFY2(bar.pixelColor(x, at.center().y()) != background, qPrintable(panel->objectName()));
      }
    }
    // The new panel takes the rest of the bar; the three before it keep
    // their widths.
    QCOMPARE(form.StatusPanelLogo->width(), 18);
    QCOMPARE(form.StatusPanelText->width(), 100);
    QCOMPARE(form.StatusPanelEmpty->width(), 50);
    QVERIFY(form.StatusPanelCapture->width() > 200);
  }

  void capturePanelShowsInterfaceRowsAndDrops() {
    if (!g_isolated) QSKIP("needs a private network namespace (run as root)");
    TFormMain form({});
    form.CaptureOptions.interface = "lo";
    form.show();
    const auto panel = [&form] { return form.StatusPanelCapture->text(); };
    QCOMPARE(panel(), QStringLiteral("0 rows"));

    QVERIFY(lumacap::testing::StartCapture(form));
    QCOMPARE(panel(), QStringLiteral("lo: 0 rows, 0 dropped by the kernel"));
    QVERIFY(SendToLoopback(3));
    QTRY_COMPARE(form.ListModel()->rowCount(), 3);
    QCOMPARE(panel(), QStringLiteral("lo: 3 rows, 0 dropped by the kernel"));

    // It follows the view's batches, not each stored datagram.
    lumacap::testing::StoreFeeder feeder(form);
    feeder.Feed(2);
    QCOMPARE(panel(), QStringLiteral("lo: 3 rows, 0 dropped by the kernel"));
    form.ListViewSniffer->FlushPendingRows();
    QCOMPARE(panel(), QStringLiteral("lo: 5 rows, 0 dropped by the kernel"));

    form.MainMenuClearClick();
    QCOMPARE(panel(), QStringLiteral("lo: 0 rows, 0 dropped by the kernel"));
    QVERIFY(SendToLoopback(1));
    QTRY_COMPARE(panel(), QStringLiteral("lo: 1 row, 0 dropped by the kernel"));

    // Idle, only the rows are left.
    form.MainMenuStopClick();
    QCOMPARE(panel(), QStringLiteral("1 row"));
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
  }
};

int main(int argc, char** argv) {
  // Before any thread exists: the whole test program lives in a namespace
  // with nothing but its own loopback interface.
  g_isolated = ::unshare(CLONE_NEWNET) == 0 && lumacap::testing::BringLoopbackUp();
  if (lumacap::test::UseBuiltCaptureHelper().empty()) return 1;
  QApplication application(argc, argv);
  StatusBarTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "status_bar_test.moc"
