// The desktop program capturing on another host over ssh, against an
// OpenSSH server of the test's own on 127.0.0.1 in the test's network
// namespace: the rows reach the list, and failures reach the user.

#include <sched.h>
#include <stdlib.h>

#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "built_helper.h"
#include "capture/remote_command.h"
#include "gui/askpass_mode.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui/remote_capture_dialog.h"
#include "gui_test_support.h"
#include "loopback_traffic.h"
#include "ssh_server.h"

using lumacap::TFormMain;

namespace {

bool g_isolated = false;

// The dialog's choice for the test server's port (with its lumacap-capture).
lumacap::RemoteChoice ServerChoice(const lumacap::test::SshServer& server) {
  lumacap::RemoteHostEntry entry;
  entry.Host = "127.0.0.1";
  entry.Port = server.Port();
  entry.Interface = "lo";
  lumacap::RemoteChoice choice;
  std::string error;
  if (!lumacap::CheckRemoteEntry(entry, choice, error)) qWarning("%s", error.c_str());
  return choice;
}

QString Cell(TFormMain& form, int row, int column) {
  return form.ListModel()->data(form.ListModel()->index(row, column)).toString();
}

}  // namespace

class RemoteCaptureTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    if (!g_isolated) return;
    server_ = std::make_unique<lumacap::test::SshServer>();
    lumacap::testing::KeepSettingsIn(folder_.path().toStdString());
  }
  void init() {
    if (!g_isolated) QSKIP("needs a private network namespace (run as root)");
    QCOMPARE(QString::fromStdString(server_->Problem()), QString());
    ::setenv(lumacap::kSshProgramVariable, server_->Wrapper().c_str(), 1);
  }

  void rowsOfTheFarHostReachTheList() {
    TFormMain form({});
    form.show();
    form.ChooseRemoteSource(ServerChoice(*server_));
    // The Interface menu offers it, checked, beside the local interfaces.
    form.RebuildInterfaceMenu();
    QAction* checked = form.InterfaceGroup->checkedAction();
    QVERIFY(checked != nullptr);
    QCOMPARE(checked->text(), QStringLiteral("Remote: 127.0.0.1:lo (over ssh)"));
    QVERIFY(form.StatusPanelCapture->text().startsWith(QStringLiteral("127.0.0.1:lo: ")));
    QCOMPARE(form.RemoteHosts.size(), 1u);

    QVERIFY(lumacap::testing::StartCapture(form));
    QCOMPARE(form.StatusText(), QStringLiteral("Sniffing..."));
    // This machine's sockets say nothing of the far host's programs.
    QVERIFY(!form.NamingPrograms());
    for (int i = 0; i < 3; ++i) {
      lumacap::test::SendUdp(static_cast<std::uint16_t>(47000 + i), 9999, "far");
    }
    QTRY_COMPARE_WITH_TIMEOUT(form.ListModel()->rowCount(), 3, 15000);
    QCOMPARE(Cell(form, 0, 4), QStringLiteral("UDP"));
    QVERIFY(form.StatusPanelCapture->text().startsWith(QStringLiteral("127.0.0.1:lo: 3 rows")));

    // The connection drops: the capture stops and says how far it came.
    lumacap::testing::BoxAnswerer answerer(QMessageBox::Ok);
    server_->KillSessions();
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes().empty(), 15000);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QVERIFY2(answerer.boxes()[0].text.contains(
                 QStringLiteral("127.0.0.1: connection lost after 3 datagrams")),
             qPrintable(answerer.boxes()[0].text));
    QCOMPARE(form.ListModel()->rowCount(), 3);

    // Back to a local interface through the menu.
    form.MainMenuInterfaceAutomatic->trigger();
    QVERIFY(!form.RemoteChosen);
    QCOMPARE(form.CaptureOptions.interface, std::string());
  }

  void anUnknownHostKeyIsExplained() {
    ::setenv(lumacap::kSshProgramVariable,
             server_->Wrapper(lumacap::test::SshServer::Client::UnknownHostKey).c_str(), 1);
    TFormMain form({});
    form.show();
    form.ChooseRemoteSource(ServerChoice(*server_));
    lumacap::testing::BoxAnswerer answerer(QMessageBox::Ok);
    QVERIFY(!lumacap::testing::StartCapture(form));
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes().empty(), 15000);
    const QString text = answerer.boxes()[0].text;
    QVERIFY2(text.startsWith(QStringLiteral("Cannot start the sniffer!\n")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("the host key of 127.0.0.1 is not known")),
             qPrintable(text));
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QVERIFY(form.MainMenuStart->isEnabled());
  }

  // ssh asks for the key's passphrase through this program's own askpass
  // mode: answered, the capture runs; Stop while the question waits ends
  // the opening, and the question with it.
  void sshAsksThroughTheProgramsOwnDialog() {
    ::setenv(lumacap::kSshProgramVariable,
             server_->Wrapper(lumacap::test::SshServer::Client::Passphrase).c_str(), 1);
    // The real program; with the preloaded answerer its dialog types the
    // passphrase, without it the dialog waits for a person.
    const std::string answering = Askpass("answering-askpass", true);
    const std::string waiting = Askpass("waiting-askpass", false);
    const std::string question = "Enter passphrase for key";
    {
      TFormMain form({});
      form.show();
      form.ChooseRemoteSource(ServerChoice(*server_));
      form.CaptureOptions.remote.batch_mode = false;
      form.CaptureOptions.remote.askpass = answering;
      QVERIFY(lumacap::testing::StartCapture(form));
      lumacap::test::SendUdp(48000, 9999, "asked");
      QTRY_COMPARE_WITH_TIMEOUT(form.ListModel()->rowCount(), 1, 15000);
      form.MainMenuStopClick();
      QTRY_COMPARE_WITH_TIMEOUT(form.StatusText(), QStringLiteral("Ready."), 15000);
    }
    TFormMain form({});
    form.show();
    form.ChooseRemoteSource(ServerChoice(*server_));
    form.CaptureOptions.remote.batch_mode = false;
    form.CaptureOptions.remote.askpass = waiting;
    form.MainMenuStartClick();
    QVERIFY(form.Opening());
    QTRY_VERIFY_WITH_TIMEOUT(!lumacap::test::ProcessesWith(question).empty(), 15000);
    form.MainMenuStopClick();
    QVERIFY(!form.Opening());
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QTRY_VERIFY_WITH_TIMEOUT(lumacap::test::ProcessesWith(question).empty(), 5000);
    ::setenv(lumacap::kSshProgramVariable, server_->Wrapper().c_str(), 1);
  }

  void theLastHostsOutliveTheWindow() {
    const lumacap::RemoteChoice choice = ServerChoice(*server_);
    {
      TFormMain form({QStringLiteral("-NoPromptOnClose")});
      form.show();
      form.ChooseRemoteSource(choice);
      QVERIFY(form.close());
    }
    TFormMain again({});
    QCOMPARE(again.RemoteHosts.size(), 1u);
    QCOMPARE(again.RemoteHosts[0], choice.entry);
    // Offered again, not made the source by itself.
    QVERIFY(!again.RemoteChosen);
    QCOMPARE(again.CaptureOptions.interface, std::string());
  }

  // The window has ssh ask through the program's own file, as main() notes
  // it at start. (Last: from here on every window would.)
  void theWindowHasSshAskThroughTheRunningProgram() {
    lumacap::RememberOwnProgram();
    TFormMain form({});
    QCOMPARE(QString::fromStdString(form.CaptureOptions.remote.askpass),
             QCoreApplication::applicationFilePath());
    QVERIFY(!form.CaptureOptions.remote.batch_mode);
  }

  void cleanupTestCase() {
    ::unsetenv(lumacap::kSshProgramVariable);
    server_.reset();
  }

 private:
  // A script that runs the real program as ssh's askpass program, with
  // the preloaded answerer giving the key's passphrase when `answers`.
  std::string Askpass(const char* name, bool answers) {
    const QString path = folder_.filePath(QString::fromLatin1(name));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) return {};
    QByteArray text = "#!/bin/sh\n";
    if (answers) {
      text += "LD_PRELOAD='" LUMACAP_PRELOAD_FIRST " " LUMACAP_ANSWER_DIALOGS "' ";
      text += QByteArray("LUMACAP_TEST_ANSWER='") + lumacap::test::SshServer::kKeyPassphrase + "' ";
    }
    text += "exec '" LUMACAP_PROGRAM "' \"$@\"\n";
    script.write(text);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path.toStdString();
  }

  std::unique_ptr<lumacap::test::SshServer> server_;
  QTemporaryDir folder_;
};

int main(int argc, char** argv) {
  // Before any thread exists: the server and the capture see nothing but
  // this namespace's loopback interface.
  g_isolated = ::unshare(CLONE_NEWNET) == 0 && lumacap::testing::BringLoopbackUp();
  if (lumacap::test::UseBuiltCaptureHelper().empty()) return 1;
  QApplication application(argc, argv);
  RemoteCaptureTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "remote_capture_test.moc"
