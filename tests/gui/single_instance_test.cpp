#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gui/single_instance_lock.h"
#include "gui_test_support.h"

using lumacap::SingleInstanceLock;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      had_ = true;
    }
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir runtime_;

  QProcessEnvironment Environment(bool autoclose) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    if (autoclose)
      environment.insert(QStringLiteral("LD_PRELOAD"),
                         QStringLiteral(LUMACAP_PRELOAD_FIRST " " LUMACAP_ANSWER_DIALOGS));
    return environment;
  }

  // Starts the program and waits until its window is up; `said` gets what
  // it wrote to stderr so far. With `answering`, its message boxes print
  // their text and answer themselves.
  bool StartFirst(QProcess& process, QStringList arguments = {}, QByteArray* said = nullptr,
                  bool answering = false) {
    process.setProcessEnvironment(Environment(answering));
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.start(QStringLiteral(LUMACAP_PROGRAM),
                  QStringList{"-DEBUG", "-NOPROMPTONCLOSE"} + arguments);
    if (!process.waitForStarted(10000)) return false;
    QByteArray local;
    QByteArray& err = said != nullptr ? *said : local;
    return WaitToHear(process, err, "main window shown");
  }

  // Reads `process`'s stderr into `said` until it holds `text`.
  static bool WaitToHear(QProcess& process, QByteArray& said, const QByteArray& text) {
    for (int i = 0; i < 400 && !said.contains(text); ++i) {
      process.waitForReadyRead(50);
      said += process.readAllStandardError();
      if (process.state() != QProcess::Running) break;
    }
    return said.contains(text);
  }

  // A second start with `arguments` from `folder`, to its end.
  void RunSecond(QProcess& second, const QStringList& arguments, const QString& folder) {
    second.setProcessEnvironment(Environment(true));
    second.setWorkingDirectory(folder);
    second.start(QStringLiteral(LUMACAP_PROGRAM), arguments);
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
  }

  static void Stop(QProcess& process) {
    process.terminate();
    if (!process.waitForFinished(10000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }

 private slots:
  void initTestCase() { QVERIFY(runtime_.isValid()); }

  void lockFileLocation() {
    {
      ScopedEnv xdg("XDG_RUNTIME_DIR", (runtime_.path() + "/").toLocal8Bit().constData());
      QCOMPARE(SingleInstanceLock::PathFor("Lumacap"),
               runtime_.filePath("Lumacap.lock").toStdString());
    }
    // Without a runtime folder of ours: a folder of our own in /tmp.
    const std::string fallback = "/tmp/Lumacap-" + std::to_string(geteuid()) + "/Lumacap.lock";
    for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/dir"}) {
      ScopedEnv xdg("XDG_RUNTIME_DIR", unusable);
      QCOMPARE(SingleInstanceLock::PathFor("Lumacap"), fallback);
    }
  }

  // Where another user could make the lock's folder or file first, or holds
  // a runtime folder we were handed (sudo keeps XDG_RUNTIME_DIR): none of
  // theirs is used, so none of theirs can turn us away.
  void anotherUsersFolderOrFileIsNeverUsed() {
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const std::string shared = scratch.filePath("tmp").toStdString();
    const std::string theirs = scratch.filePath("their-runtime").toStdString();
    const std::string ours = scratch.filePath("our-runtime").toStdString();
    QVERIFY(QDir().mkpath(QString::fromStdString(shared)));
    QCOMPARE(::chmod(shared.c_str(), 01777), 0);
    for (const std::string& folder : {theirs, ours}) {
      QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
      QCOMPARE(::chmod(folder.c_str(), 0700), 0);
    }
    QCOMPARE(::chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
    const std::string own = shared + "/Lumacap-" + std::to_string(geteuid());

    // Their runtime folder is passed over for a folder of ours, made private.
    QCOMPARE(SingleInstanceLock::PathFor("Lumacap", theirs.c_str(), shared), own + "/Lumacap.lock");
    struct stat st {};
    QCOMPARE(::lstat(own.c_str(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 07777) == 0700);
    // So is a runtime folder of ours that others may write in; our folder
    // in the shared one is closed again when it was left open.
    QCOMPARE(::chmod(ours.c_str(), 0777), 0);
    QCOMPARE(::chmod(own.c_str(), 0777), 0);
    QCOMPARE(SingleInstanceLock::PathFor("Lumacap", ours.c_str(), shared), own + "/Lumacap.lock");
    QCOMPARE(::lstat(own.c_str(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0700u);
    QCOMPARE(::chmod(ours.c_str(), 0700), 0);
    QCOMPARE(SingleInstanceLock::PathFor("Lumacap", ours.c_str(), shared), ours + "/Lumacap.lock");

    // Their folder, or their link, in the place of ours: no lock at all
    // rather than theirs.
    QVERIFY(QDir(QString::fromStdString(own)).removeRecursively());
    QCOMPARE(::mkdir(own.c_str(), 0700), 0);
    QCOMPARE(::chown(own.c_str(), kOtherUser, kOtherUser), 0);
    QCOMPARE(SingleInstanceLock::PathFor("Lumacap", nullptr, shared), std::string());
    QCOMPARE(::rmdir(own.c_str()), 0);
    QCOMPARE(::symlink(ours.c_str(), own.c_str()), 0);
    QCOMPARE(SingleInstanceLock::PathFor("Lumacap", nullptr, shared), std::string());
    SingleInstanceLock none("");
    QCOMPARE(none.state(), SingleInstanceLock::State::Unavailable);

    // A lock file of theirs, even one nobody holds, is not ours to take.
    const std::string planted = ours + "/Lumacap.lock";
    QVERIFY(QFile(QString::fromStdString(planted)).open(QIODevice::WriteOnly));
    QCOMPARE(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
    SingleInstanceLock refused(planted);
    QCOMPARE(refused.state(), SingleInstanceLock::State::Unavailable);
  }

  void oneHolderAtATime() {
    const std::string path = runtime_.filePath("inproc.lock").toStdString();
    SingleInstanceLock first(path);
    QCOMPARE(first.state(), SingleInstanceLock::State::Acquired);
    {
      SingleInstanceLock second(path);
      QCOMPARE(second.state(), SingleInstanceLock::State::HeldElsewhere);
    }
    first.Release();
    SingleInstanceLock third(path);
    QCOMPARE(third.state(), SingleInstanceLock::State::Acquired);

    // A lock that cannot be made leaves the program unguarded, not stopped.
    SingleInstanceLock nowhere(runtime_.filePath("missing/dir/x.lock").toStdString());
    QCOMPARE(nowhere.state(), SingleInstanceLock::State::Unavailable);
  }

  void secondInstanceIsTurnedAway() {
    QProcess first;
    QVERIFY2(StartFirst(first), first.readAllStandardError().constData());

    QProcess second;
    second.setProcessEnvironment(Environment(true));
    second.start(QStringLiteral(LUMACAP_PROGRAM), {"-NOPROMPTONCLOSE"});
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    const QByteArray said = second.readAllStandardError();
    QCOMPARE(said.count("Lumacap: Application is already running!"), 1);
    QVERIFY(!said.contains("main window shown"));

    // The first instance is left alone.
    QCOMPARE(first.state(), QProcess::Running);

    // Once it ends, even without a chance to clean up, a new one starts.
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    QProcess third;
    QVERIFY2(StartFirst(third), third.readAllStandardError().constData());
    Stop(third);
  }

  // The file a second start names is opened by the running window, which
  // has another working folder; the second start ends quietly.
  void secondStartHandsItsFileToTheFirst() {
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString trace = elsewhere.filePath("trace one.pcap");
    QVERIFY(lumacap::testing::WriteCaptureFile(trace.toStdString(), 0, 3));

    QProcess first;
    QByteArray heard;
    QVERIFY2(StartFirst(first, {}, &heard, true), heard.constData());
    QVERIFY2(heard.contains("hand-over socket"), heard.constData());

    QProcess second;
    RunSecond(second, {"-MINIMIZE", "trace one.pcap"}, elsewhere.path());
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QCOMPARE(second.readAllStandardOutput(), QByteArray());

    // Read to its end, as File > Open reads it.
    QVERIFY2(WaitToHear(first, heard, "capture ended by itself"), heard.constData());
    QVERIFY2(heard.contains("reading " + trace.toLocal8Bit()), heard.constData());
    QVERIFY2(!heard.contains("Lumacap: "), heard.constData());  // no message box
    Stop(first);
  }

  // While the first window reads another file it cannot open one, and
  // says why; the second start has handed it over all the same.
  void aBusyFirstWindowSaysWhy() {
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    // A pipe that ends only when the test closes it: read until then.
    lumacap::testing::EndlessCaptureFile busy(elsewhere.filePath("busy.pcap").toStdString(), 0, 2);
    QVERIFY(busy.ok());
    const QString trace = elsewhere.filePath("trace.pcap");
    QVERIFY(lumacap::testing::WriteCaptureFile(trace.toStdString(), 0, 3));

    QProcess first;
    QByteArray heard;
    QVERIFY2(StartFirst(first, {QString::fromStdString(busy.path())}, &heard, true),
             heard.constData());
    QVERIFY2(WaitToHear(first, heard, "reading " + QByteArray::fromStdString(busy.path())),
             heard.constData());

    QProcess second;
    RunSecond(second, {trace}, elsewhere.path());
    QCOMPARE(second.readAllStandardError(), QByteArray());

    const QByteArray why = "Lumacap: Cannot open " + trace.toLocal8Bit() +
                           " now: another capture file is being read. Stop it first, then open "
                           "the file.\n";
    QVERIFY2(WaitToHear(first, heard, why), heard.constData());
    QVERIFY(!heard.contains("reading " + trace.toLocal8Bit()));
    busy.Close();
    Stop(first);
  }

  // A second start that cannot reach the first (a socket left by an
  // instance that crashed, nobody listening) keeps the warning.
  void anUnreachableFirstKeepsTheWarning() {
    SingleInstanceLock held(runtime_.filePath("Lumacap.lock").toStdString());
    QCOMPARE(held.state(), SingleInstanceLock::State::Acquired);
    const std::string socket_path = runtime_.filePath("Lumacap.socket").toStdString();
    std::remove(socket_path.c_str());
    const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    QCOMPARE(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    QProcess second;
    RunSecond(second, {"/tmp/trace.pcap"}, runtime_.path());
    QCOMPARE(second.readAllStandardError().count("Lumacap: Application is already running!"), 1);
    std::remove(socket_path.c_str());
  }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
