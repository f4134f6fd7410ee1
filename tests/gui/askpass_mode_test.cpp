// The desktop program as ssh's askpass program: the dialog itself, and the
// real program started as ssh starts it.

#include "gui/askpass_mode.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cstdio>

#include "capture/remote_command.h"

namespace {

// What AskForAnswer wrote.
QByteArray Written(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  QByteArray text;
  char buffer[256];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, static_cast<qsizetype>(n));
  }
  return text;
}

}  // namespace

class AskpassModeTest : public QObject {
  Q_OBJECT

 private slots:
  // The question as it is shown and how the answer is typed; OK prints the
  // answer and a newline, Cancel prints nothing and fails.
  void theDialogShowsTheQuestionAndPrintsTheAnswer_data() {
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("ok");
    QTest::newRow("a passphrase") << "Enter passphrase for key '/root/.ssh/id_ed25519': "
                                  << "Enter passphrase for key '/root/.ssh/id_ed25519': " << true
                                  << true;
    QTest::newRow("a password, cancelled") << "admin@web1's password: "
                                           << "admin@web1's password: " << true << false;
    QTest::newRow("a new host key")
        << "The authenticity of host 'web1 (10.0.0.1)' can't be established.\n"
           "ED25519 key fingerprint is SHA256:abc.\n"
           "Are you sure you want to continue connecting (yes/no/[fingerprint])? "
        << "The authenticity of host 'web1 (10.0.0.1)' can't be established.\n"
           "ED25519 key fingerprint is SHA256:abc.\n"
           "Are you sure you want to continue connecting (yes/no/[fingerprint])? "
        << false << true;
    // A server's own question is text, whatever it holds.
    QTest::newRow("a server's markup and controls") << "<b>Token</b>\x1b[2J: "
                                                    << "<b>Token</b><1B>[2J: " << true << true;
  }

  void theDialogShowsTheQuestionAndPrintsTheAnswer() {
    QFETCH(QString, prompt);
    QFETCH(QString, shown);
    QFETCH(bool, hidden);
    QFETCH(bool, ok);
    std::FILE* out = std::tmpfile();
    QVERIFY(out != nullptr);
    // Seen and answered as the dialog waits; compared once it is done.
    bool seen = false;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<lumacap::AskpassDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      seen = true;
      text = dialog->Prompt()->text();
      format = dialog->Prompt()->textFormat();
      echo = dialog->Answer()->echoMode();
      QTest::keyClicks(dialog->Answer(), QStringLiteral("s3cret word"));
      QTest::keyClick(dialog->Answer(), ok ? Qt::Key_Return : Qt::Key_Escape);
    });
    const int code = lumacap::AskForAnswer(prompt, out);
    const QByteArray written = Written(out);
    std::fclose(out);
    QVERIFY(seen);
    QCOMPARE(text, shown);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(echo, hidden ? QLineEdit::Password : QLineEdit::Normal);
    QCOMPARE(code, ok ? 0 : 1);
    QCOMPARE(written, ok ? QByteArray("s3cret word\n") : QByteArray());
  }

  // ssh runs the program with nothing but its question; the program answers
  // on standard output and does nothing else: no settings, no instance, no
  // window of its own.
  void theProgramAnswersAsSshStartsIt_data() {
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QStringList>("arguments");
    const QString question = QStringLiteral("root@127.0.0.1's password: ");
    QTest::newRow("as ssh starts it") << true << QStringList{question};
    QTest::newRow("by its switch, cancelled")
        << false << QStringList{QStringLiteral("--askpass"), question};
  }

  void theProgramAnswersAsSshStartsIt() {
    QFETCH(bool, answered);
    QFETCH(QStringList, arguments);
    QTemporaryDir home;
    QTemporaryDir cache;
    QVERIFY(home.isValid() && cache.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath("config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    // Fonts may keep a cache; that is not the program's doing.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), cache.path());
    environment.insert(QStringLiteral("LD_PRELOAD"),
                       QStringLiteral(LUMACAP_PRELOAD_FIRST " " LUMACAP_ANSWER_DIALOGS));
    environment.insert(QString::fromLatin1(lumacap::kAskpassModeVariable), QStringLiteral("1"));
    if (answered) environment.insert(QStringLiteral("LUMACAP_TEST_ANSWER"), QStringLiteral("pw"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(LUMACAP_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(20000));
    const QByteArray said = program.readAllStandardError();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), answered ? 0 : 1);
    QCOMPARE(program.readAllStandardOutput(), answered ? QByteArray("pw\n") : QByteArray());
    QVERIFY2(said.contains("asked: root@127.0.0.1's password: "), said.constData());
    QCOMPARE(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
  }
};

QTEST_MAIN(AskpassModeTest)
#include "askpass_mode_test.moc"
