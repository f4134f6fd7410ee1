// The desktop program on real traffic. The test program moves itself into a
// network namespace of its own before anything else runs, so the capture
// sees only what the test sends to 127.0.0.1 and nothing leaves the machine.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "built_helper.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"
#include "loopback_traffic.h"
#include "program_traffic.h"

using lumacap::TFormMain;
using lumacap::testing::DetailOf;
using lumacap::testing::PayloadOf;

using lumacap::testing::BringLoopbackUp;

namespace {

bool g_isolated = false;

// Sends numbered UDP datagrams to a socket of its own on 127.0.0.1 (or ::1),
// which never reads them: the port is open, so no ICMP error joins the
// capture.
class UdpSender {
 public:
  explicit UdpSender(int family = AF_INET) {
    receiver_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sender_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&address_);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length_ = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&address_);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      length_ = sizeof(sockaddr_in6);
    }
    ::bind(receiver_, reinterpret_cast<sockaddr*>(&address_), length_);
    ::getsockname(receiver_, reinterpret_cast<sockaddr*>(&address_), &length_);
  }
  ~UdpSender() {
    ::close(sender_);
    ::close(receiver_);
  }
  bool ok() const {
    // Both families keep the port at the same place.
    const auto* a = reinterpret_cast<const sockaddr_in*>(&address_);
    return receiver_ >= 0 && sender_ >= 0 && a->sin_port != 0;
  }

  void Send(int first, int count) {
    for (int serial = first; serial < first + count; ++serial) {
      const std::string payload = PayloadOf(serial);
      ::sendto(sender_, payload.data(), payload.size(), 0,
               reinterpret_cast<const sockaddr*>(&address_), length_);
    }
  }

 private:
  int receiver_ = -1;
  int sender_ = -1;
  sockaddr_storage address_{};
  socklen_t length_ = 0;
};

// Whether ::1 can be used here: IPv6 enabled on lo in this namespace.
bool Ipv6OnLoopback() {
  QFile setting(QStringLiteral("/proc/sys/net/ipv6/conf/lo/disable_ipv6"));
  return setting.open(QIODevice::ReadOnly) && setting.readAll().trimmed() == "0";
}

// This process as its rows name it: "NAME (PID)", NAME as the kernel keeps
// it (at most 15 bytes).
QString SelfText() { return QString::fromStdString(lumacap::test::SelfText()); }

// What the payload pane shows for a datagram this process sent: its
// program's line, then the payload as for any row.
QString OwnPane(int serial) {
  QFile file(QStringLiteral("/proc/self/cmdline"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray command_line = file.readAll();
  while (command_line.endsWith('\0')) command_line.chop(1);
  command_line.replace('\0', ' ');
  return QStringLiteral("Program: ") + SelfText() + QStringLiteral(", command line: ") +
         QString::fromUtf8(command_line) + QLatin1Char('\n') + DetailOf(serial);
}

void SelectRow(TFormMain& form, int row) {
  form.ListViewSniffer->selectionModel()->select(
      form.ListModel()->index(row, 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QString Cell(TFormMain& form, int row, int column) {
  return form.ListModel()->data(form.ListModel()->index(row, column)).toString();
}

}  // namespace

class LiveCaptureTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (!g_isolated) QSKIP("needs a private network namespace (run as root)");
  }

  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void rowsArriveLiveAndClearKeepsCapturing() {
    UdpSender sender;
    QVERIFY(sender.ok());
    TFormMain form({});
    form.CaptureOptions.interface = "lo";
    form.show();
    QVERIFY(lumacap::testing::StartCapture(form));
    QCOMPARE(form.StatusText(), QStringLiteral("Sniffing..."));

    sender.Send(0, 3);
    QTRY_COMPARE(form.ListModel()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(Cell(form, row, 1), QStringLiteral("127.0.0.1"));
      QCOMPARE(Cell(form, row, 2), QStringLiteral("127.0.0.1"));
      QCOMPARE(Cell(form, row, 3), QStringLiteral("39"));
      QCOMPARE(Cell(form, row, 4), QStringLiteral("UDP"));
    }
    SelectRow(form, 1);
    // Its program is named beside the capture; the pane follows.
    QTRY_COMPARE(form.MemoPacketData->toPlainText(), OwnPane(1));

    form.MainMenuClearClick();
    QCOMPARE(form.StatusText(), QStringLiteral("Sniffing..."));
    QCOMPARE(form.ListModel()->rowCount(), 0);
    QVERIFY(form.MemoPacketData->toPlainText().isEmpty());
    QVERIFY(!form.MainMenuExport->isEnabled());

    sender.Send(3, 2);
    QTRY_COMPARE(form.ListModel()->rowCount(), 2);
    SelectRow(form, 0);
    QTRY_COMPARE(form.MemoPacketData->toPlainText(), OwnPane(3));

    form.MainMenuStopClick();
    QVERIFY(!form.ThreadSniffer);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QVERIFY(form.MainMenuExport->isEnabled());
    QCOMPARE(form.MemoPacketData->toPlainText(), OwnPane(3));
  }

  void rowsNameThisProgram() {
    // The datagrams go from a socket of this process to another of it: every
    // row names this process, as "NAME (PID)".
    const QString self = SelfText();
    QVERIFY(self.size() > 4);
    UdpSender sender;
    QVERIFY(sender.ok());
    TFormMain form({});
    form.CaptureOptions.interface = "lo";
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(lumacap::testing::StartCapture(form));
    QVERIFY(form.NamingPrograms());
    QSignalSpy repainted(form.ListModel(), &QAbstractItemModel::dataChanged);

    sender.Send(0, 3);
    QTRY_COMPARE(form.ListModel()->rowCount(), 3);
    constexpr int kProgram = lumacap::PacketListModel::kProgramColumn;
    QVERIFY(lumacap::testing::RunEventsUntil([&] {
      for (int row = 0; row < 3; ++row) {
        if (Cell(form, row, kProgram) != self) return false;
      }
      return true;
    }));
    // The view repaints the Program cells while the capture runs.
    QVERIFY(lumacap::testing::RunEventsUntil([&] {
      return std::any_of(repainted.begin(), repainted.end(), [](const QList<QVariant>& change) {
        return change[0].value<QModelIndex>().column() == kProgram;
      });
    }));
    SelectRow(form, 2);
    QCOMPARE(form.MemoPacketData->toPlainText(), OwnPane(2));

    form.MainMenuStopClick();
    QVERIFY(!form.NamingPrograms());
    // The rows keep their programs after the capture.
    QCOMPARE(Cell(form, 0, kProgram), self);
  }

  // Short-lived named processes exchange UDP and TCP over IPv4 and IPv6
  // with a server of this process: nearly every row names its process, and
  // none another.
  void shortLivedProcessesAreNamed() {
    // Under AddressSanitizer the window's program runs several times slower
    // than the processes live: there only that no row names a wrong program.
    const bool slow = lumacap::test::kSanitized;
    if (!Ipv6OnLoopback()) QSKIP("IPv6 is disabled on lo in this namespace");
    lumacap::test::ProgramServer server;
    TFormMain form({});
    form.CaptureOptions.interface = "lo";
    form.show();
    QVERIFY(lumacap::testing::StartCapture(form));
    QVERIFY(form.NamingPrograms());
    // The processes run beside the window, which keeps taking its rows.
    lumacap::test::ProgramTraffic traffic;
    std::atomic<bool> done{false};
    std::thread runner([&] {
      traffic = lumacap::test::RunShortLived(server, 40);
      done = true;
    });
    const bool ran = lumacap::testing::RunEventsUntil([&] { return done.load(); }, 60000);
    runner.join();
    QVERIFY(ran);
    QVERIFY(traffic.ok);
    // Every row's answer is in within the look-up's wait.
    QTest::qWait(400);
    form.MainMenuStopClick();

    std::vector<std::pair<std::string, std::string>> rows;
    auto* model = form.ListModel();
    for (int row = 0; row < model->rowCount(); ++row) {
      rows.emplace_back(lumacap::test::RowEndpoint(
                            Cell(form, row, 4).toStdString(), Cell(form, row, 1).toStdString(),
                            Cell(form, row, lumacap::PacketListModel::kInfoColumn).toStdString()),
                        Cell(form, row, lumacap::PacketListModel::kProgramColumn).toStdString());
    }
    const lumacap::test::ProgramVerdict verdict = lumacap::test::Judge(traffic, rows);
    QCOMPARE(verdict.unknown_ports, 0);
    QVERIFY2(verdict.wrong.empty(), verdict.wrong.empty() ? "" : verdict.wrong.front().c_str());
    QVERIFY(verdict.short_lived_rows >= 20 + 20 * 3);
    if (slow) return;
    // The look-up is lumacap-cli's, whose test holds it to 95% of 200
    // processes; here the window and the processes share the test's two
    // cores with the other suites.
    QVERIFY2(verdict.named * 100 >= verdict.short_lived_rows * 80,
             qPrintable(QStringLiteral("%1 of %2 rows named")
                            .arg(verdict.named)
                            .arg(verdict.short_lived_rows)));
  }

  void ipv6RowsArriveLive() {
    if (!Ipv6OnLoopback()) QSKIP("IPv6 is disabled on lo in this namespace");
    UdpSender sender(AF_INET6);
    QVERIFY(sender.ok());
    TFormMain form({});
    form.CaptureOptions.interface = "lo";
    form.show();
    QVERIFY(lumacap::testing::StartCapture(form));
    sender.Send(0, 2);
    QTRY_COMPARE(form.ListModel()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
      QCOMPARE(Cell(form, row, 1), QStringLiteral("::1"));
      QCOMPARE(Cell(form, row, 2), QStringLiteral("::1"));
      QCOMPARE(Cell(form, row, 3), QStringLiteral("59"));  // 40 + 8 + 11
      QCOMPARE(Cell(form, row, 4), QStringLiteral("UDP"));
    }
    SelectRow(form, 1);
    QTRY_COMPARE(form.MemoPacketData->toPlainText(), OwnPane(1));

    // Every kind of row, as lumacap-cli shows them: an echo and its reply,
    // a datagram behind Hop-by-Hop and Destination Options headers, and a
    // TCP connection carrying data.
    using lumacap::test::Ip;
    lumacap::test::SendPing(0x4C59, 1, "ping", Ip::V6);
    lumacap::test::SendUdpWithOptionHeaders(43420, 43421, "options");
    lumacap::test::TcpExchange(43422, 43423, "tcp", Ip::V6);
    QTRY_VERIFY(form.ListModel()->rowCount() >= 6);
    const auto row = [&form](int r) {
      QStringList cells;
      for (int column = 1; column < lumacap::PacketListModel::ColumnCount; ++column) {
        if (column != lumacap::PacketListModel::kProgramColumn) cells << Cell(form, r, column);
      }
      return cells.join(QLatin1Char('|'));
    };
    QCOMPARE(row(2), QStringLiteral("::1|::1|52|ICMPv6|Type=128 Code=0 (echo request)"));
    QCOMPARE(row(3), QStringLiteral("::1|::1|52|ICMPv6|Type=129 Code=0 (echo reply)"));
    QCOMPARE(row(4), QStringLiteral("::1|::1|71|UDP|43420 > 43421"));
    QVERIFY2(row(5).startsWith(QStringLiteral("::1|::1|")), qPrintable(row(5)));
    QVERIFY2(row(5).contains(QStringLiteral("|TCP|43422 > 43423 [SYN] Seq=")), qPrintable(row(5)));
    form.MainMenuStopClick();
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
  }

  void selectionFollowsItsRecordAcrossALiveTrim() {
    UdpSender sender;
    QVERIFY(sender.ok());
    TFormMain form({});
    form.CaptureOptions.interface = "lo";
    form.show();
    QVERIFY(lumacap::testing::StartCapture(form));

    // Paced so that no datagram waits long in the kernel's buffer.
    constexpr int kChunk = 5000;
    for (int sent = 0; sent < lumacap::PacketList::PacketListLimit; sent += kChunk) {
      sender.Send(sent, kChunk);
      QVERIFY(lumacap::testing::RunEventsUntil(
          [&] { return form.ListModel()->rowCount() == sent + kChunk; }));
      if (sent == kChunk) {  // rows 0 .. 9999 are there
        SelectRow(form, 5000);
        QTRY_COMPARE(form.MemoPacketData->toPlainText(), OwnPane(5000));
      }
    }
    QCOMPARE(form.ListViewSniffer->SelectedRow(), 5000);
    sender.Send(lumacap::PacketList::PacketListLimit, 1);
    QTRY_COMPARE(form.ListModel()->rowCount(), 99900);
    QCOMPARE(form.ListViewSniffer->SelectedRow(), 4899);
    QCOMPARE(form.MemoPacketData->toPlainText(), OwnPane(5000));
    QCOMPARE(form.ThreadSniffer->Stats().kernel_dropped, std::uint64_t(0));
    form.MainMenuStopClick();
  }

  void stopWhileHandOffsWait() {
    UdpSender sender;
    QVERIFY(sender.ok());
    TFormMain form({});
    form.CaptureOptions.interface = "lo";
    for (int round = 0; round < 10; ++round) {
      QVERIFY(lumacap::testing::StartCapture(form));
      sender.Send(round * 300, 300);
      // No event is processed between the burst and Stop: the capture
      // thread is blocked in a hand-off when Stop starts to wait for it.
      form.MainMenuStopClick();
      QVERIFY(!form.ThreadSniffer);
      QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    }
    QCOMPARE(form.ListModel()->rowCount(), form.PacketList->Count());
  }

  void autostartCapturesOnTheDefaultInterface() {
    TFormMain form({QStringLiteral("/AUTOSTART")});
    // Set up off the window's thread, like Start.
    QVERIFY(form.Opening());
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return !form.Opening(); }));
    QVERIFY(form.ThreadSniffer);
    QCOMPARE(form.StatusText(), QStringLiteral("Sniffing..."));
    // The namespace holds nothing but loopback.
    QCOMPARE(form.ThreadSniffer->SourceName(), std::string("lo"));
    QVERIFY(!form.MainMenuStart->isEnabled());
    form.MainMenuStopClick();
  }

  void withoutCapturePrivilegesStartSaysWhy() {
    // The real program, run as an unprivileged user: AUTOSTART fails and
    // the box names the failed step and the system's reason.
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::WriteOther | QFileDevice::ExeOther);
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", runtime.path());
    environment.insert("XDG_RUNTIME_DIR", runtime.path());
    program.setChildProcessModifier([] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(97);
    });
    // A copy in the open folder: the build folder may be closed to others
    // (a checkout in a private temporary folder).
    const QString copy = runtime.filePath(QStringLiteral("lumacap"));
    QVERIFY(QFile::copy(QStringLiteral(LUMACAP_PROGRAM), copy));
    // With its capture helper beside it, as in the build folder.
    QVERIFY(QFile::copy(QStringLiteral(LUMACAP_CAPTURE_HELPER),
                        runtime.filePath(QStringLiteral("lumacap-capture"))));
    // Its boxes print their text and answer themselves.
    const QString answer_dialogs = runtime.filePath(QStringLiteral("answer_dialogs.so"));
    QVERIFY(QFile::copy(QStringLiteral(LUMACAP_ANSWER_DIALOGS), answer_dialogs));
    environment.insert("LD_PRELOAD", QStringLiteral(LUMACAP_PRELOAD_FIRST " ") + answer_dialogs);
    program.setProcessEnvironment(environment);
    program.start(copy, {"-AUTOSTART", "-DEBUG", "-NOPROMPTONCLOSE"});
    QVERIFY(program.waitForStarted(10000));
    QByteArray said;
    for (int i = 0; i < 200 && !said.contains("capture not started"); ++i) {
      program.waitForReadyRead(50);
      said += program.readAllStandardError();
      if (program.state() != QProcess::Running) break;
    }
    program.terminate();
    program.waitForFinished(10000);
    said += program.readAllStandardError();
    QVERIFY2(said.contains("Lumacap: Cannot start the sniffer!\n"), said.constData());
    const QRegularExpression reason(
        QStringLiteral("\\n[1-9][0-9]*: \\S+ ERROR: .*(permit|ermission)"));
    QVERIFY2(reason.match(QString::fromLocal8Bit(said)).hasMatch(), said.constData());
    // And what to do about it.
    QVERIFY2(said.contains("\nCapturing needs membership of the group lumacap (sudo usermod -aG "
                           "lumacap nobody, then log in again), or run as root."),
             said.constData());
    // The start is set up off the window's thread: the box comes once the
    // window is there, and the program goes on, idle.
    QVERIFY(said.contains("main window shown"));
    QVERIFY(said.indexOf("main window shown") < said.indexOf("Cannot start the sniffer!"));
    QVERIFY(said.contains("capture not started"));
  }
};

int main(int argc, char** argv) {
  // Before any thread exists: the whole test program lives in a namespace
  // with nothing but its own loopback interface.
  g_isolated = ::unshare(CLONE_NEWNET) == 0 && BringLoopbackUp();
  if (lumacap::test::UseBuiltCaptureHelper().empty()) return 1;
  QApplication application(argc, argv);
  LiveCaptureTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "live_capture_test.moc"
