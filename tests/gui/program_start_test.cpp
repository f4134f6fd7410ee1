#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "gui/command_line_switches.h"

// The real program started from the command line.
class ProgramStartTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir runtime_;

  // No screen to show a window on, and a runtime folder of the test's own.
  QProcessEnvironment Headless() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    return environment;
  }

 private slots:
  void initTestCase() { QVERIFY(runtime_.isValid()); }

  void withoutADisplayItSaysSoAndEnds() {
    QProcess program;
    program.setProcessEnvironment(Headless());
    program.start(QStringLiteral(LUMACAP_PROGRAM), {"-DEBUG"});
    QVERIFY(program.waitForFinished(10000));
    const QByteArray said = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // no abort
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(said.contains("no display to show the window on"), said.constData());
    QVERIFY2(said.contains("lumacap-cli"), said.constData());
    QVERIFY(!said.contains("main window shown"));
  }

  // --help and --version answer on standard output and end, without a
  // window and so without a display; other arguments do not change that.
  void helpAndVersionNeedNoDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray help = lumacap::HelpText().toLocal8Bit();
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray("lumacap 1.4.0.11\n");
    QTest::newRow("--help") << QStringList{"--help"} << help;
    QTest::newRow("-h after switches") << QStringList{"-DEBUG", "-AUTOSTART", "-h"} << help;
  }

  void helpAndVersionNeedNoDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, expected);
    QProcess program;
    program.setProcessEnvironment(Headless());
    program.start(QStringLiteral(LUMACAP_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(program.readAllStandardOutput(), expected);
    QCOMPARE(program.readAllStandardError(), QByteArray());
    // No instance was started: nothing holds the lock or listens.
    QVERIFY(!QFileInfo::exists(runtime_.filePath("Lumacap.socket")));
  }

  // A capture file named on the command line that cannot be opened is
  // explained once the window is shown, also a path that begins like a
  // switch.
  void aMissingFileSaysWhyOnceTheWindowIsShown_data() {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("shown");
    QTest::newRow("a file in the root folder") << "/lumacap-test-no-such-file.pcap"
                                               << "/lumacap-test-no-such-file.pcap";
    QTest::newRow("a relative name") << "no-such-file.pcapng"
                                     << "no-such-file.pcapng";
  }

  void aMissingFileSaysWhyOnceTheWindowIsShown() {
    QFETCH(QString, argument);
    QFETCH(QString, shown);
    QVERIFY(!QFileInfo::exists(argument));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       QStringLiteral(LUMACAP_PRELOAD_FIRST " " LUMACAP_ANSWER_DIALOGS));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setWorkingDirectory(runtime_.path());
    program.start(QStringLiteral(LUMACAP_PROGRAM), {"-DEBUG", "-NOPROMPTONCLOSE", argument});
    QVERIFY(program.waitForStarted(10000));
    const QByteArray expected =
        "Lumacap: Cannot open the capture file " + shown.toLocal8Bit() + ": ";
    QByteArray said;
    for (int i = 0; i < 400 && !said.contains(expected); ++i) {
      program.waitForReadyRead(50);
      said += program.readAllStandardError();
      if (program.state() != QProcess::Running) break;
    }
    program.terminate();
    QVERIFY(program.waitForFinished(10000));
    said += program.readAllStandardError();
    QVERIFY2(said.contains(expected), said.constData());
    QVERIFY2(said.indexOf("main window shown") < said.indexOf(expected), said.constData());
  }
};

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "program_start_test.moc"
