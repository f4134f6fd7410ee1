// A settings file that the close must not replace: the user is told why, the
// window stays open and the file stays as it was. We run as root, who may
// write any file, so these refusals are the program's own.

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtTest>
#include <filesystem>
#include <memory>

#include "file_test_support.h"
#include "gui/form_main.h"
#include "gui_test_support.h"

using lumacap::TFormMain;
using lumacap::test::ReadAll;
using lumacap::test::TempDir;
using lumacap::test::WriteAll;
using lumacap::testing::BoxAnswerer;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Makes a link as another user, in a child process.
bool LinkAsOtherUser(const std::string& target, const std::string& link) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool made = ::setgroups(0, nullptr) == 0 && ::setgid(kOtherUser) == 0 &&
                      ::setuid(kOtherUser) == 0 && ::symlink(target.c_str(), link.c_str()) == 0;
    ::_exit(made ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

class SettingsSaveFailureTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;

  std::string ProgramFolder() const { return *folder_ / "program"; }
  std::string BesideProgram() const { return ProgramFolder() + "/lumacap.ini"; }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // The program's folder is shared like /tmp: anyone may add files to it.
  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    QCOMPARE(::chmod(folder_->path().c_str(), 0755), 0);
    QVERIFY(QDir().mkpath(QString::fromStdString(ProgramFolder())));
    QCOMPARE(::chmod(ProgramFolder().c_str(), 01777), 0);
    lumacap::testing::KeepSettingsIn(ProgramFolder(), *folder_ / "config");
  }

  void cleanup() { folder_.reset(); }

  void theCloseSaysWhyAndKeepsTheWindowOpen_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no write permission bit") << 0 << QStringLiteral("Permission denied");
    QTest::newRow("another user's link")
        << 1 << QStringLiteral("Not following the link %1: it belongs to another user");
  }

  void theCloseSaysWhyAndKeepsTheWindowOpen() {
    QFETCH(int, kind);
    QFETCH(QString, reason);
    const std::string before = "[GLOBAL]\nAutoscroll=1\n";
    // What the link leads to: a file of the victim's choosing.
    const std::string victim = *folder_ / "victim.ini";
    if (kind == 0) {
      WriteAll(BesideProgram(), before);
      QCOMPARE(::chmod(BesideProgram().c_str(), 0444), 0);
    } else {
      WriteAll(victim, before);
      QVERIFY(LinkAsOtherUser(victim, BesideProgram()));
    }
    const QString path = QString::fromStdString(BesideProgram());

    TFormMain form({"-NoPromptOnClose"});
    QCOMPARE(form.SettingsPath, BesideProgram());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.MainMenuAutoscroll->trigger();
    {
      BoxAnswerer answerer(QMessageBox::Ok);
      QVERIFY(!form.close());
      QCOMPARE(answerer.boxes().size(), size_t(1));
      QCOMPARE(answerer.boxes().front().text, QStringLiteral("Unable to write to ") + path + ": " +
                                                  (kind == 1 ? reason.arg(path) : reason));
    }
    QVERIFY(form.isVisible());
    QCOMPARE(ReadAll(kind == 0 ? BesideProgram() : victim), before);
    QCOMPARE(TempDir::NamesOf(ProgramFolder()), std::vector<std::string>({"lumacap.ini"}));
    if (kind == 1) QVERIFY(std::filesystem::is_symlink(BesideProgram()));
  }
};

QTEST_MAIN(SettingsSaveFailureTest)
#include "settings_save_failure_test.moc"
