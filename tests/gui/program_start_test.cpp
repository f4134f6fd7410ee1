#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real program started where it has no screen to show its window on.
class ProgramStartTest : public QObject {
  Q_OBJECT

 private slots:
  void withoutADisplayItSaysSoAndEnds() {
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
      environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACAP_PROGRAM), {"-DEBUG"});
    QVERIFY(program.waitForFinished(10000));
    const QByteArray said = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);  // no abort
    QCOMPARE(program.exitCode(), 1);
    QVERIFY2(said.contains("no display to show the window on"), said.constData());
    QVERIFY2(said.contains("lumacap-cli"), said.constData());
    QVERIFY(!said.contains("main window shown"));
  }
};

QTEST_GUILESS_MAIN(ProgramStartTest)
#include "program_start_test.moc"
