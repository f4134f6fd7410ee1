#include "gui/command_line_switches.h"

#include <QtTest>

#include "gui/app_version.h"

using lumacap::FindCmdLineSwitch;

class CommandLineSwitchesTest : public QObject {
  Q_OBJECT

 private slots:
  void matches_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");

    QTest::newRow("slash lower") << QStringList{"/autostart"} << "AUTOSTART" << true;
    QTest::newRow("dash mixed") << QStringList{"-AutoStart"} << "AUTOSTART" << true;
    QTest::newRow("dash upper") << QStringList{"-AUTOSTART"} << "AUTOSTART" << true;
    QTest::newRow("no prefix") << QStringList{"AUTOSTART"} << "AUTOSTART" << false;
    QTest::newRow("double dash") << QStringList{"--AUTOSTART"} << "AUTOSTART" << false;
    QTest::newRow("longer name") << QStringList{"/AUTOSTARTX"} << "AUTOSTART" << false;
    QTest::newRow("shorter name") << QStringList{"/AUTO"} << "AUTOSTART" << false;
    QTest::newRow("dash minimize") << QStringList{"-minimize"} << "MINIMIZE" << true;
    QTest::newRow("slash MINIMIZE") << QStringList{"/MINIMIZE"} << "MINIMIZE" << true;
    QTest::newRow("bare MINIMIZE") << QStringList{"MINIMIZE"} << "MINIMIZE" << false;
    QTest::newRow("empty argument") << QStringList{""} << "DEBUG" << false;
    QTest::newRow("prefix alone") << QStringList{"-", "/"} << "DEBUG" << false;
    QTest::newRow("no arguments") << QStringList{} << "DEBUG" << false;
    QTest::newRow("among others") << QStringList{"file.txt", "-x", "/NoPromptOnClose"}
                                  << "NOPROMPTONCLOSE" << true;
    QTest::newRow("given twice") << QStringList{"-debug", "/DEBUG"} << "DEBUG" << true;
    QTest::newRow("other switch only") << QStringList{"-DEBUG"} << "AUTOSTART" << false;
    QTest::newRow("backslash prefix") << QStringList{"\\DEBUG"} << "DEBUG" << false;
    QTest::newRow("blank inside") << QStringList{"- DEBUG"} << "DEBUG" << false;
  }

  void matches() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(FindCmdLineSwitch(arguments, QStringView(name)), expected);
  }

  // Which argument names the capture file to open.
  void captureFileArgument_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("a name") << QStringList{"trace.pcapng"} << "trace.pcapng";
    QTest::newRow("after switches")
        << QStringList{"-DEBUG", "/autostart", "trace.pcap"} << "trace.pcap";
    QTest::newRow("switches only") << QStringList{"/MINIMIZE", "-NoPromptOnClose"} << "";
    QTest::newRow("dash words") << QStringList{"--help", "-x"} << "";
    QTest::newRow("an unknown slash switch") << QStringList{"/NOSUCHSWITCH"} << "";
    QTest::newRow("a missing absolute path")
        << QStringList{"/nonexistent-folder/trace.pcap"} << "/nonexistent-folder/trace.pcap";
    QTest::newRow("the first of two") << QStringList{"a.pcap", "b.pcap"} << "a.pcap";
  }

  void captureFileArgument() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QCOMPARE(lumacap::CaptureFileArgument(arguments), expected);
  }

  void versionComesFromTheBuild() {
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    QVERIFY(lumacap::GetAppVersion(&major, &minor, &release, &build));
    QCOMPARE(int(major), 1);
    QCOMPARE(int(minor), 4);
    QCOMPARE(int(release), 0);
    QCOMPARE(int(build), 11);
    // Any number may be left out.
    std::uint16_t only_build = 0;
    QVERIFY(lumacap::GetAppVersion(nullptr, nullptr, nullptr, &only_build));
    QCOMPARE(int(only_build), 11);
  }
};

QTEST_APPLESS_MAIN(CommandLineSwitchesTest)
#include "command_line_switches_test.moc"
