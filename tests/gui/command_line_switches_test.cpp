/*
 * Checks the command-line parsing the main window relies on, using table-driven QtTest cases. Each
 * *_data slot adds rows of arguments with the expected answer, and the slot of the same name
 * fetches each row in turn and compares. FindCmdLineSwitch tells whether one switch is present,
 * and CaptureFileArguments and CaptureFileArgument pick out the capture files. RequestedAtStart
 * chooses between the window, help and version. The last two tests pin the help text and the
 * build's version numbers.
 */
#include "gui/command_line_switches.h"

#include <QtTest>

#include "gui/app_version.h"

using lumacap::FindCmdLineSwitch;

class CommandLineSwitchesTest : public QObject {
  Q_OBJECT

 private slots:
  // A switch matches only with a single leading "-" or "/", in any letter case, and only with the
  // whole name. For example, "-AutoStart" matches AUTOSTART, while "--AUTOSTART", "/AUTOSTARTX"
  // and "/AUTO" do not.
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
    // Degenerate input must give false: an empty word, a prefix with no name after it, or no
    // arguments at all.
    QTest::newRow("empty argument") << QStringList{""} << "DEBUG" << false;
    QTest::newRow("prefix alone") << QStringList{"-", "/"} << "DEBUG" << false;
    QTest::newRow("no arguments") << QStringList{} << "DEBUG" << false;
    QTest::newRow("among others") << QStringList{"file.txt", "-x", "/NoPromptOnClose"}
                                  << "NOPROMPTONCLOSE" << true;
    QTest::newRow("given twice") << QStringList{"-debug", "/DEBUG"} << "DEBUG" << true;
    QTest::newRow("other switch only") << QStringList{"-DEBUG"} << "AUTOSTART" << false;
    // Only "-" and "/" count as prefixes. Neither a backslash nor a blank between the prefix and
    // the name is accepted.
    QTest::newRow("backslash prefix") << QStringList{"\\DEBUG"} << "DEBUG" << false;
    QTest::newRow("blank inside") << QStringList{"- DEBUG"} << "DEBUG" << false;
    // A lone "--" ends switch parsing, so a switch after it is not seen, while one before it still
    // counts.
    QTest::newRow("after --") << QStringList{"--", "-DEBUG"} << "DEBUG" << false;
    QTest::newRow("before --") << QStringList{"/debug", "--", "x"} << "DEBUG" << true;
  }

  void matches() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(FindCmdLineSwitch(arguments, QStringView(name)), expected);
  }

  // Which arguments name capture files: all but the four switches, so a
  // path is never taken for a switch because of its first character.
  void captureFileArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("none") << QStringList{} << QStringList{};
    QTest::newRow("a name") << QStringList{"trace.pcapng"} << QStringList{"trace.pcapng"};
    QTest::newRow("after switches")
        << QStringList{"-DEBUG", "/autostart", "trace.pcap"} << QStringList{"trace.pcap"};
    QTest::newRow("switches only")
        << QStringList{"/MINIMIZE", "-NoPromptOnClose", "-debug", "/AUTOSTART"} << QStringList{};
    // A leading "/" may start a path. "/x.pcap" names none of the four switches, so it stays a
    // file.
    QTest::newRow("a file in the root folder") << QStringList{"/x.pcap"} << QStringList{"/x.pcap"};
    QTest::newRow("a path with a blank")
        << QStringList{"/tmp/a b.pcap"} << QStringList{"/tmp/a b.pcap"};
    QTest::newRow("a missing absolute path") << QStringList{"/nonexistent-folder/trace.pcap"}
                                             << QStringList{"/nonexistent-folder/trace.pcap"};
    // Only a prefix plus an exact switch name is dropped, so "/DEBUG.pcap", "/MINIMIZEX" and a
    // bare "MINIMIZE" all remain files.
    QTest::newRow("a switch's name as a file")
        << QStringList{"/DEBUG.pcap", "/MINIMIZEX", "MINIMIZE"}
        << QStringList{"/DEBUG.pcap", "/MINIMIZEX", "MINIMIZE"};
    QTest::newRow("a word no switch names")
        << QStringList{"/NOSUCHSWITCH", "-x"} << QStringList{"/NOSUCHSWITCH", "-x"};
    QTest::newRow("in their order")
        << QStringList{"a.pcap", "-DEBUG", "/b.pcap"} << QStringList{"a.pcap", "/b.pcap"};
    // Empty words are dropped rather than passed on as empty file names.
    QTest::newRow("empty words") << QStringList{"", "a.pcap", ""} << QStringList{"a.pcap"};
    // After the first "--", every word is a file, even one spelt like a switch or a second "--".
    QTest::newRow("everything after --")
        << QStringList{"-DEBUG", "--", "-MINIMIZE", "--"} << QStringList{"-MINIMIZE", "--"};
  }

  void captureFileArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    QCOMPARE(lumacap::CaptureFileArguments(arguments), expected);
    // The window opens the first.
    QCOMPARE(lumacap::CaptureFileArgument(arguments),
             expected.isEmpty() ? QString() : expected.front());
  }

  // "--help" or "-h" asks for help and "--version" for the version; anything else opens the
  // window. The enum is carried as an int so the column needs no registered enum type.
  void requestedAtStart_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected");
    using lumacap::StartRequest;
    QTest::newRow("nothing") << QStringList{} << int(StartRequest::Window);
    QTest::newRow("a file and switches")
        << QStringList{"-DEBUG", "a.pcap"} << int(StartRequest::Window);
    QTest::newRow("--help") << QStringList{"--help"} << int(StartRequest::Help);
    QTest::newRow("-h") << QStringList{"-h"} << int(StartRequest::Help);
    QTest::newRow("--version") << QStringList{"--version"} << int(StartRequest::Version);
    QTest::newRow("among others") << QStringList{"-DEBUG", "a.pcap", "--version"}
                                  << int(StartRequest::Version);
    // When both long options appear, the earlier word decides.
    QTest::newRow("the first counts")
        << QStringList{"--version", "--help"} << int(StartRequest::Version);
    QTest::newRow("after --") << QStringList{"--", "--help"} << int(StartRequest::Window);
    // Long options must be whole and in lower case, so "--vers" and "--HELP" fall through to the
    // window.
    QTest::newRow("not shortened") << QStringList{"--vers", "--HELP"} << int(StartRequest::Window);
  }

  void requestedAtStart() {
    QFETCH(QStringList, arguments);
    QFETCH(int, expected);
    QCOMPARE(int(lumacap::RequestedAtStart(arguments)), expected);
  }

  void helpNamesEverything() {
    const QString help = lumacap::HelpText();
    for (const char* word : {"-MINIMIZE", "-DEBUG", "-AUTOSTART", "-NOPROMPTONCLOSE",
                             "CAPTURE-FILE", "--help", "--version", "\"/\""}) {
      QVERIFY2(help.contains(QString::fromLatin1(word)), word);
    }
    QVERIFY(help.endsWith(u'\n'));
    // The version line carries the same four numbers that versionComesFromTheBuild checks, so both
    // tests change together with the build's version.
    QCOMPARE(lumacap::VersionLine(), QStringLiteral("lumacap 1.4.0.11\n"));
  }

  void versionComesFromTheBuild() {
    std::uint16_t major = 0, minor = 0, release = 0, build = 0;
    // GetAppVersion returns true and fills each pointer given; the expected numbers are those of
    // the current build.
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

// QTEST_APPLESS_MAIN runs these slots without creating a QApplication, so every function tested
// here has to work without one.
QTEST_APPLESS_MAIN(CommandLineSwitchesTest)
#include "command_line_switches_test.moc"
