// The settings file as the main window uses it: read once while the window
// is made, written back when a close goes ahead, and the Interface menu whose
// choice it keeps. The test program lives in a network namespace of its own,
// so the interfaces it sees are known: its own loopback and nothing else.

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QActionGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QScreen>
#include <QToolButton>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "built_helper.h"
#include "core/settings/settings_file.h"
#include "file_test_support.h"
#include "gui/form_filters.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"
#include "lumacap/install_dirs.h"

using lumacap::FilterSettings;
using lumacap::TFormMain;
using lumacap::test::ReadAll;
using lumacap::test::SetImmutable;
using lumacap::test::TempDir;
using lumacap::test::WriteAll;
using lumacap::testing::BoxAnswerer;

using lumacap::testing::BringLoopbackUp;

namespace {

bool g_isolated = false;

QSize ScreenSize() { return QGuiApplication::primaryScreen()->size(); }

QStringList MenuItems(const QMenu& menu) {
  QStringList items;
  for (QAction* item : menu.actions()) {
    items << (item->isSeparator() ? QStringLiteral("-")
                                  : item->text() + (item->isChecked() ? "*" : ""));
  }
  return items;
}

// The menu's item with that text.
QAction* Item(const QMenu& menu, const QString& text) {
  for (QAction* item : menu.actions()) {
    if (item->text() == text) return item;
  }
  return nullptr;
}

// Opens the menu as a click would, so it is rebuilt, and closes it again.
void OpenAndClose(QMenu& menu) {
  menu.popup(QPoint(0, 0));
  menu.hide();
}

const char* const kNoPrompt = "-NoPromptOnClose";

}  // namespace

class SettingsWiringTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;

  std::string ProgramFolder() const { return *folder_ / "program"; }
  std::string BesideProgram() const { return ProgramFolder() + "/lumacap.ini"; }
  std::string ConfigFolder() const { return *folder_ / "config"; }
  std::string ConfigFile() const { return ConfigFolder() + "/Lumacap/lumacap.ini"; }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // Each test has a program folder of its own, empty, and a configuration
  // folder that does not exist yet.
  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    QVERIFY(QDir().mkpath(QString::fromStdString(ProgramFolder())));
    lumacap::testing::KeepSettingsIn(ProgramFolder(), ConfigFolder());
  }

  void cleanup() { folder_.reset(); }

  void withoutAFileTheDefaultsApply() {
    TFormMain form({});
    QCOMPARE(form.SettingsPath, BesideProgram());
    QVERIFY(form.MainMenuAutoscroll->isChecked());
    QVERIFY(form.ToolButtonAutoscroll->isChecked());
    QVERIFY(form.Filters == FilterSettings{});
    QCOMPARE(form.CaptureOptions.interface, std::string());
    // Not the smallest window: two thirds of the screen or more (here the
    // columns want more than the test screen has), on it and centred.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect placed = form.geometry();
    QVERIFY(area.contains(placed));
    QVERIFY(placed.width() >= area.width() * 2 / 3 && placed.height() >= area.height() * 2 / 3);
    QVERIFY(qAbs(placed.center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(placed.center().y() - area.center().y()) <= 1);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(!form.isMaximized());
    QCOMPARE(form.size(), placed.size());
    QVERIFY(!QFile::exists(QString::fromStdString(BesideProgram())));  // loading writes nothing
  }

  void storedSettingsReachTheWindowTheDialogAndTheNextCapture() {
    WriteAll(BesideProgram(),
             "[GLOBAL]\nAutoscroll=0\n"
             "[FILTERS_PROTOCOLS]\nICMP=0\n"
             "[FILTERS_UDP_PORT]\nEnabled=1\nExclude=0\nUDPPort=53\n"
             "[WINDOW]\nLeft=30\nTop=40\nWidth=640\nHeight=480\nMaximized=0\n");
    TFormMain form({});
    QVERIFY(!form.MainMenuAutoscroll->isChecked());
    QVERIFY(!form.ToolButtonAutoscroll->isChecked());
    QVERIFY(!form.Filters.ProtocolICMP);
    QVERIFY(form.Filters.UDPPortEnabled && !form.Filters.UDPPortExclude);
    QCOMPARE(int(form.Filters.UDPPort), 53);
    QVERIFY(!form.Filters.TCPPortEnabled);

    // The restored placement holds once the window is on the screen.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.geometry(), QRect(30, 40, 640, 480));

    // The Filters dialog edits the same record.
    {
      lumacap::TFormFilters dialog(form.Filters, &form);
      dialog.FormShow();
      const auto* icmp = dialog.findChild<QCheckBox*>(QStringLiteral("CheckBoxProtocolICMP"));
      const auto* udp = dialog.findChild<QCheckBox*>(QStringLiteral("CheckBoxUDPPortEnabled"));
      const auto* port = dialog.findChild<QComboBox*>(QStringLiteral("ComboBoxUDPPort"));
      QVERIFY(icmp && udp && port);
      QVERIFY(!icmp->isChecked());
      QVERIFY(udp->isChecked());
      QCOMPARE(port->currentText(), QStringLiteral("53 (DOMAIN)"));
    }

    // The next capture applies them: of an ICMP echo and UDP datagrams to
    // ports 53 and 123, only the one to port 53 is stored.
    using namespace lumacap::fixtures;
    const std::string file = *folder_ / "mixed.pcap";
    QVERIFY(lumacap::testing::WriteCaptureFile(
        file, {Ipv4(1, IcmpEcho(8, Text("ping"))), UdpIpDatagram(40000, 123, Text("time")),
               UdpIpDatagram(40000, 53, Text("name"))}));
    form.CaptureOptions.file = file;
    QVERIFY(lumacap::testing::StartCapture(form));
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return !form.ThreadSniffer; }));
    QCOMPARE(form.ListModel()->rowCount(), 1);
    QVERIFY(form.ListModel()->DetailText(0).value_or("").find("name") != std::string::npos);
  }

  void placementFromTheFile_data() {
    QTest::addColumn<QByteArray>("window");
    QTest::addColumn<QRect>("expected");
    const QSize screen = ScreenSize();
    const int w = screen.width();
    const int h = screen.height();
    QTest::newRow("left -1 centres both") << QByteArray("Left=-1\nTop=200\nWidth=500\nHeight=400")
                                          << QRect((w - 500) / 2, (h - 400) / 2, 500, 400);
    QTest::newRow("off the screen kept")
        << QByteArray("Left=-5\nTop=10\nWidth=500\nHeight=400") << QRect(-5, 10, 500, 400);
    QTest::newRow("sizes outside their range")
        << QByteArray("Left=0\nTop=0\nWidth=459\nHeight=") + QByteArray::number(h + 1)
        << QRect(0, 0, 460, 300);
    QTest::newRow("the screen's own size")
        << QByteArray("Left=0\nTop=0\nWidth=") + QByteArray::number(w) +
               "\nHeight=" + QByteArray::number(h)
        << QRect(0, 0, w, h);
  }

  void placementFromTheFile() {
    QFETCH(QByteArray, window);
    QFETCH(QRect, expected);
    WriteAll(BesideProgram(), "[WINDOW]\n" + window.toStdString() + "\n");
    TFormMain form({});
    QCOMPARE(form.geometry(), expected);
  }

  void maximizedIsRestoredAndSavedAlone() {
    const std::string window = "[WINDOW]\nLeft=30\nTop=40\nWidth=640\nHeight=480\nMaximized=1\n";
    WriteAll(BesideProgram(), window);
    TFormMain form({kNoPrompt});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(form.isMaximized());
    // Back from maximized, the window takes the stored placement.
    QCOMPARE(form.normalGeometry(), QRect(30, 40, 640, 480));

    QVERIFY(form.close());
    const std::string saved = ReadAll(BesideProgram());
    QVERIFY2(saved.find(window) == 0, saved.c_str());  // the placement lines are as they were
    QVERIFY(saved.find("[GLOBAL]\nAutoscroll=1\n") != std::string::npos);
  }

  void closeWritesTheSettingsBack() {
    {
      TFormMain form({});
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      form.MainMenuAutoscroll->trigger();
      form.Filters.TCPPortEnabled = true;
      form.Filters.TCPPortExclude = true;
      form.Filters.TCPPort = 8080;
      form.Filters.IPAddressEnabled = true;
      form.Filters.IPAddress = ::inet_addr("10.0.0.1");
      form.setGeometry(50, 60, 700, 500);
      QTRY_COMPARE(form.geometry(), QRect(50, 60, 700, 500));

      BoxAnswerer answerer(QMessageBox::Yes);
      QVERIFY(form.close());
      QCOMPARE(answerer.boxes().size(), size_t(1));  // the question only
    }
    const std::string saved = ReadAll(BesideProgram());
    for (const char* expected :
         {"[GLOBAL]\nAutoscroll=0\nInterface=\n",
          "[FILTERS_PROTOCOLS]\nICMP=1\nIGMP=1\nTCP=1\nUDP=1\nOther=1\n",
          "[FILTERS_IP_ADDRESS]\nEnabled=1\nExclude=0\nIPAddress=10.0.0.1\n",
          "[FILTERS_TCP_PORT]\nEnabled=1\nExclude=1\nTCPPort=8080\n",
          "[WINDOW]\nMaximized=0\nLeft=50\nTop=60\nHeight=500\nWidth=700\n"}) {
      QVERIFY2(saved.find(expected) != std::string::npos, saved.c_str());
    }

    // The next run starts where this one ended.
    TFormMain next({});
    QCOMPARE(next.geometry(), QRect(50, 60, 700, 500));
    QVERIFY(!next.MainMenuAutoscroll->isChecked());
    QVERIFY(next.Filters.TCPPortEnabled && next.Filters.TCPPortExclude);
    QCOMPARE(int(next.Filters.TCPPort), 8080);
  }

  void closeAnsweredNoOrCancelWritesNothing_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("file_exists");
    QTest::newRow("No, no file") << int(QMessageBox::No) << false;
    QTest::newRow("Cancel, no file") << int(QMessageBox::Cancel) << false;
    QTest::newRow("No, a file") << int(QMessageBox::No) << true;
    QTest::newRow("Cancel, a file") << int(QMessageBox::Cancel) << true;
  }

  void closeAnsweredNoOrCancelWritesNothing() {
    QFETCH(int, answer);
    QFETCH(bool, file_exists);
    const std::string before = "; mine\n[GLOBAL]\nAutoscroll=1\n";
    if (file_exists) WriteAll(BesideProgram(), before);
    TFormMain form({});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.MainMenuAutoscroll->trigger();
    BoxAnswerer answerer(static_cast<QMessageBox::StandardButton>(answer));
    QVERIFY(!form.close());
    QVERIFY(form.isVisible());
    if (file_exists) {
      QCOMPARE(ReadAll(BesideProgram()), before);
    } else {
      QVERIFY(!QFile::exists(QString::fromStdString(BesideProgram())));
    }
    QCOMPARE(TempDir::NamesOf(ProgramFolder()).size(), size_t(file_exists ? 1 : 0));
  }

  // The user's own file is the last resort: when even that cannot be
  // written the user is told and the window stays open.
  void aReadOnlyFileKeepsTheWindowOpen() {
    const std::string before = "[GLOBAL]\nAutoscroll=1\n";
    QVERIFY(QDir().mkpath(QString::fromStdString(ConfigFolder() + "/Lumacap")));
    WriteAll(ConfigFile(), before);
    if (!SetImmutable(ConfigFile(), true) || !SetImmutable(ProgramFolder(), true)) {
      QSKIP("cannot make a file immutable here");
    }

    TFormMain form({kNoPrompt});
    QTemporaryDir scratch;
    lumacap::testing::EndlessCaptureFile capture(scratch.filePath("endless.pcap").toStdString(), 0,
                                                 2);
    QVERIFY(capture.ok());
    form.CaptureOptions.file = capture.path();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(lumacap::testing::StartCapture(form));
    form.MainMenuAutoscroll->trigger();

    capture.Close();  // so that the capture can end when the close stops it
    {
      BoxAnswerer answerer(QMessageBox::Ok);
      QVERIFY(!form.close());
      QCOMPARE(answerer.boxes().size(), size_t(1));
      const auto& box = answerer.boxes().front();
      QVERIFY2(box.text.startsWith(QStringLiteral("Unable to write to ") +
                                   QString::fromStdString(ConfigFile())),
               qPrintable(box.text));
      QCOMPARE(box.icon, QMessageBox::Warning);
      QCOMPARE(box.title, QStringLiteral("Lumacap"));
    }
    // Still open, with the capture stopped; the file as it was.
    QVERIFY(form.isVisible());
    QVERIFY(!form.ThreadSniffer);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QCOMPARE(ReadAll(ConfigFile()), before);
    QCOMPARE(TempDir::NamesOf(ConfigFolder() + "/Lumacap"),
             std::vector<std::string>({"lumacap.ini"}));
    QVERIFY(TempDir::NamesOf(ProgramFolder()).empty());

    // Once the file may be written, the next close goes ahead.
    QVERIFY(SetImmutable(ConfigFile(), false));
    BoxAnswerer answerer(QMessageBox::Ok);
    QVERIFY(form.close());
    QVERIFY(answerer.boxes().empty());
    QVERIFY(ReadAll(ConfigFile()).find("Autoscroll=0") != std::string::npos);
  }

  void anUnwritableProgramFolderFallsBackToTheConfigFolder() {
    if (!SetImmutable(ProgramFolder(), true)) QSKIP("cannot make a folder immutable here");
    const std::string config_file = ConfigFolder() + "/Lumacap/lumacap.ini";
    {
      TFormMain form({kNoPrompt});
      QCOMPARE(form.SettingsPath, config_file);
      form.MainMenuAutoscroll->trigger();
      BoxAnswerer answerer(QMessageBox::Ok);
      QVERIFY(form.close());
      QVERIFY(answerer.boxes().empty());
    }
    QVERIFY(ReadAll(config_file).find("[GLOBAL]\nAutoscroll=0\n") == 0);
    QVERIFY(TempDir::NamesOf(ProgramFolder()).empty());

    // And the next run reads it from there.
    TFormMain next({});
    QCOMPARE(next.SettingsPath, config_file);
    QVERIFY(!next.MainMenuAutoscroll->isChecked());
  }

  // A read-only copy that came with a settings file of its own: that file
  // is where the user starts, and the close writes the user's file only.
  void aReadOnlyCopySeedsTheUserFile() {
    const std::string shipped = "; shipped with the copy\n[GLOBAL]\nAutoscroll=0\n";
    WriteAll(BesideProgram(), shipped);
    if (!SetImmutable(ProgramFolder(), true)) QSKIP("cannot make a folder immutable here");
    {
      TFormMain form({kNoPrompt});
      QCOMPARE(form.SettingsPath, ConfigFile());
      QVERIFY(!form.MainMenuAutoscroll->isChecked());
      form.MainMenuAutoscroll->trigger();
      BoxAnswerer answerer(QMessageBox::Ok);
      QVERIFY(form.close());
      QVERIFY(answerer.boxes().empty());
    }
    QCOMPARE(ReadAll(BesideProgram()), shipped);
    const std::string saved = ReadAll(ConfigFile());
    QVERIFY2(saved.find("; shipped with the copy\n[GLOBAL]\nAutoscroll=1\n") == 0, saved.c_str());
    // Seeded once: from now on the user's own file counts.
    TFormMain next({});
    QVERIFY(next.MainMenuAutoscroll->isChecked());
  }

  // Run from the folder it was installed into, the program keeps its
  // settings in the user's folder even where it could write its own (root).
  void theInstalledProgramNeverWritesItsFolder() {
    const QString bin = QString::fromUtf8(lumacap::kInstalledBinDir);
    if (!QFileInfo(bin).isDir()) QSKIP("the install folder does not exist here");
    const QString beside = bin + QStringLiteral("/lumacap.ini");
    const bool had_file = QFileInfo::exists(beside);
    const QString program = bin + QStringLiteral("/lumacap");
    TFormMain::ExecutablePathForSettings = [program] { return program; };
    {
      TFormMain form({kNoPrompt});
      QCOMPARE(form.SettingsPath, ConfigFile());
      form.MainMenuAutoscroll->trigger();
      QVERIFY(form.close());
    }
    QVERIFY(ReadAll(ConfigFile()).find("[GLOBAL]\nAutoscroll=") != std::string::npos);
    QCOMPARE(QFileInfo::exists(beside), had_file);
  }

  void aFileThatCannotBeReadIsToldOnce_data() {
    QTest::addColumn<bool>("beside");
    QTest::newRow("too large, beside a portable copy") << true;
    QTest::newRow("the user's own file is a folder") << false;
  }

  void aFileThatCannotBeReadIsToldOnce() {
    QFETCH(bool, beside);
    std::string ignored;
    QString reason;
    if (beside) {
      WriteAll(BesideProgram(), "[GLOBAL]\nAutoscroll=0\n");
      std::filesystem::resize_file(BesideProgram(), lumacap::IniFile::kMaxFileSize + 1);
      ignored = BesideProgram();
      reason = QStringLiteral("File too large");
    } else {
      QVERIFY(QDir().mkpath(QString::fromStdString(ConfigFile())));
      if (!SetImmutable(ProgramFolder(), true)) QSKIP("cannot make a folder immutable here");
      ignored = ConfigFile();
      reason = QStringLiteral("Is a directory");
    }
    {
      BoxAnswerer answerer(QMessageBox::Ok);
      TFormMain form({kNoPrompt});
      form.show();
      QVERIFY(lumacap::testing::RunEventsUntil([&] { return !answerer.boxes().empty(); }));
      QTest::qWait(100);
      QCOMPARE(answerer.boxes().size(), size_t(1));
      QCOMPARE(answerer.boxes().front().text, QStringLiteral("The settings in ") +
                                                  QString::fromStdString(ignored) +
                                                  QStringLiteral(" were not read: ") + reason +
                                                  QStringLiteral(". The defaults apply."));
      QCOMPARE(answerer.boxes().front().icon, QMessageBox::Warning);
      QVERIFY(form.MainMenuAutoscroll->isChecked());  // the default
      if (!beside) return;  // nowhere to save: the close is refused, as tested above

      // The huge file is left alone; the close completes into the user's file.
      QCOMPARE(form.SettingsPath, ConfigFile());
      QVERIFY(form.close());
    }
    QCOMPARE(std::filesystem::file_size(BesideProgram()), lumacap::IniFile::kMaxFileSize + 1);
    QVERIFY(ReadAll(ConfigFile()).find("[GLOBAL]\nAutoscroll=1\n") == 0);
    // The next run has a file of its own and nothing to say.
    BoxAnswerer answerer(QMessageBox::Ok);
    TFormMain next({kNoPrompt});
    QTest::qWait(100);
    QVERIFY(answerer.boxes().empty());
  }

  void interfaceMenu() {
    if (!g_isolated) QSKIP("needs a private network namespace (run as root)");
    WriteAll(BesideProgram(), "[GLOBAL]\nInterface=lumacap-gone0\n");
    TFormMain form({kNoPrompt});
    // An interface that is not there falls back to Automatic.
    QCOMPARE(form.CaptureOptions.interface, std::string());
    QVERIFY(form.MainMenuInterfaceAutomatic->isChecked());
    QVERIFY(form.InterfaceGroup->isExclusive());
    QCOMPARE(MenuItems(*form.MainMenuInterface),
             QStringList({"&Automatic*", "-", "&1 lo (127.0.0.1)", "-", "Se&veral sources..."}));
    // But the choice is not forgotten: a close keeps it in the file.
    {
      TFormMain untouched({kNoPrompt});
      QVERIFY(untouched.close());
      QVERIFY(ReadAll(BesideProgram()).find("[GLOBAL]\nInterface=lumacap-gone0\n") == 0);
    }

    // The user picks loopback; the next capture opens it.
    Item(*form.MainMenuInterface, QStringLiteral("&1 lo (127.0.0.1)"))->trigger();
    QCOMPARE(form.CaptureOptions.interface, std::string("lo"));
    OpenAndClose(*form.MainMenuInterface);
    QCOMPARE(MenuItems(*form.MainMenuInterface),
             QStringList({"&Automatic", "-", "&1 lo (127.0.0.1)*", "-", "Se&veral sources..."}));
    QVERIFY(lumacap::testing::StartCapture(form));
    QCOMPARE(form.ThreadSniffer->SourceName(), std::string("lo"));
    QVERIFY(!form.MainMenuInterface->menuAction()->isEnabled());
    form.MainMenuStopClick();
    QVERIFY(form.MainMenuInterface->menuAction()->isEnabled());

    // Kept in the file and chosen again at the next start.
    QVERIFY(form.close());
    QVERIFY(ReadAll(BesideProgram()).find("[GLOBAL]\nInterface=lo\n") == 0);
    TFormMain next({kNoPrompt});
    QCOMPARE(next.CaptureOptions.interface, std::string("lo"));
    QCOMPARE(MenuItems(*next.MainMenuInterface),
             QStringList({"&Automatic", "-", "&1 lo (127.0.0.1)*", "-", "Se&veral sources..."}));

    // A chosen interface that went away by the time the menu opens.
    next.ChosenInterface = "lumacap-gone0";
    OpenAndClose(*next.MainMenuInterface);
    QCOMPARE(next.CaptureOptions.interface, std::string());
    QVERIFY(next.MainMenuInterfaceAutomatic->isChecked());
  }

  void anInterfaceThatComesAndGoes() {
    if (!g_isolated) QSKIP("needs a private network namespace (run as root)");
    if (std::system("ip link add lmc0 type veth peer name lmc1 && "
                    "ip addr add 10.9.9.1/24 dev lmc0 && "
                    "ip link set lmc0 up && ip link set lmc1 up") != 0) {
      QSKIP("cannot make a virtual interface here");
    }
    TFormMain form({});
    // It shows up when the menu opens; its peer has no IPv4 address.
    OpenAndClose(*form.MainMenuInterface);
    QCOMPARE(MenuItems(*form.MainMenuInterface),
             QStringList({"&Automatic*", "-", "&1 lo (127.0.0.1)", "&2 lmc0 (10.9.9.1)", "-",
                          "Se&veral sources..."}));
    Item(*form.MainMenuInterface, QStringLiteral("&2 lmc0 (10.9.9.1)"))->trigger();
    QVERIFY(lumacap::testing::StartCapture(form));
    QCOMPARE(form.ThreadSniffer->SourceName(), std::string("lmc0"));

    // It goes away under the capture: the window stops and says why.
    BoxAnswerer answerer(QMessageBox::Ok);
    QCOMPARE(std::system("ip link del lmc0"), 0);
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return !answerer.boxes().empty(); }));
    QVERIFY(!form.ThreadSniffer);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QVERIFY(form.MainMenuStart->isEnabled());
    QVERIFY2(answerer.boxes().front().text.startsWith(QStringLiteral("The capture stopped: ")),
             qPrintable(answerer.boxes().front().text));

    // And it leaves the menu, which falls back to Automatic.
    OpenAndClose(*form.MainMenuInterface);
    QCOMPARE(MenuItems(*form.MainMenuInterface),
             QStringList({"&Automatic*", "-", "&1 lo (127.0.0.1)", "-", "Se&veral sources..."}));
    QCOMPARE(form.CaptureOptions.interface, std::string());

    // Back again: the next Start takes it, though the menu was not opened.
    QCOMPARE(std::system("ip link add lmc0 type veth peer name lmc1 && "
                         "ip addr add 10.9.9.1/24 dev lmc0 && "
                         "ip link set lmc0 up && ip link set lmc1 up"),
             0);
    QVERIFY(lumacap::testing::StartCapture(form));
    QCOMPARE(form.ThreadSniffer->SourceName(), std::string("lmc0"));
    form.MainMenuStopClick();
    QCOMPARE(MenuItems(*form.MainMenuInterface),
             QStringList({"&Automatic", "-", "&1 lo (127.0.0.1)", "&2 lmc0 (10.9.9.1)*", "-",
                          "Se&veral sources..."}));
    QCOMPARE(std::system("ip link del lmc0"), 0);
  }
};

int main(int argc, char** argv) {
  // Before any thread exists: the interfaces are those of a namespace with
  // nothing but its own loopback.
  g_isolated = ::unshare(CLONE_NEWNET) == 0 && BringLoopbackUp();
  if (lumacap::test::UseBuiltCaptureHelper().empty()) return 1;
  QApplication application(argc, argv);
  SettingsWiringTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "settings_wiring_test.moc"
