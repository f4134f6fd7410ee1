// What the running window does with a file a second start handed over:
// it comes to the front and opens it, waits while a dialog is open, and
// says why it cannot while it is busy.

#include "gui/handed_over_files.h"

#include <sys/stat.h>

#include <QDialog>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"

using lumacap::HandedOverFiles;
using lumacap::TFormMain;
using lumacap::testing::BoxAnswerer;
using lumacap::testing::EndlessCaptureFile;
using lumacap::testing::RunEventsUntil;

class HandedOverFilesTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;

  QString Trace() {
    const QString path = dir_.filePath(QStringLiteral("trace.pcap"));
    if (!QFile::exists(path)) lumacap::testing::WriteCaptureFile(path.toStdString(), 0, 3);
    return path;
  }

  static QString CannotOpenNow(const QString& file, const char* why) {
    return QStringLiteral("Cannot open ") + file + QStringLiteral(" now: ") +
           QString::fromLatin1(why) + QStringLiteral(". Stop it first, then open the file.");
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    lumacap::testing::KeepSettingsIn(dir_.path().toStdString(), dir_.path().toStdString());
  }

  // A minimized window (-MINIMIZE) is restored and reads the file.
  void theFileIsOpenedInFront() {
    TFormMain form({QStringLiteral("-NOPROMPTONCLOSE")});
    form.showMinimized();
    auto* handed_over = new HandedOverFiles(form);
    BoxAnswerer answerer(QMessageBox::Ok);
    // The first is the one opened; the missing second one is never tried.
    handed_over->Open({Trace(), dir_.filePath(QStringLiteral("missing.pcap"))});
    QVERIFY(!form.isMinimized());
    QVERIFY(form.isVisible());
    QVERIFY(RunEventsUntil([&] { return !form.Opening() && !form.LoadingFile(); }));
    QCOMPARE(form.ListModel()->rowCount(), 3);
    QCOMPARE(form.LastCaptureFileName, Trace());
    QTest::qWait(50);
    QCOMPARE(answerer.boxes().size(), std::size_t{0});
  }

  // While a modal dialog waits for the user (it may change what a capture
  // reads), the file waits too, and is opened once the dialog is closed.
  void aDialogKeepsTheFileWaiting() {
    TFormMain form({QStringLiteral("-NOPROMPTONCLOSE")});
    form.show();
    auto* handed_over = new HandedOverFiles(form);
    QDialog dialog(&form);
    dialog.setModal(true);
    dialog.show();
    QVERIFY(RunEventsUntil([] { return QApplication::activeModalWidget() != nullptr; }));
    handed_over->Open({Trace()});
    QTest::qWait(3 * HandedOverFiles::kRetryMilliseconds);
    QVERIFY(!form.Opening() && !form.LoadingFile());
    QCOMPARE(form.ListModel()->rowCount(), 0);
    dialog.close();
    QVERIFY(RunEventsUntil([&] { return form.ListModel()->rowCount() == 3; }));
  }

  // A busy window says why it cannot open the file now, and goes on with
  // what it does.
  void aBusyWindowSaysWhy() {
    const QString trace = Trace();
    {
      // Reading another file.
      EndlessCaptureFile endless(dir_.filePath(QStringLiteral("endless.pcap")).toStdString(), 0, 2);
      QVERIFY(endless.ok());
      TFormMain form({QStringLiteral("-NOPROMPTONCLOSE")});
      form.show();
      QVERIFY(lumacap::testing::OpenCapture(form, QString::fromStdString(endless.path())));
      auto* handed_over = new HandedOverFiles(form);
      BoxAnswerer answerer(QMessageBox::Ok);
      handed_over->Open({trace});
      QVERIFY(RunEventsUntil([&] { return !answerer.boxes().empty(); }));
      QCOMPARE(answerer.boxes()[0].text,
               CannotOpenNow(trace, "another capture file is being read"));
      QCOMPARE(answerer.boxes()[0].icon, QMessageBox::Warning);
      QVERIFY(form.LoadingFile());
      endless.Close();
      form.MainMenuStopClick();
    }
    {
      // Still opening one: a FIFO nobody writes waits for its writer.
      const std::string fifo = dir_.filePath(QStringLiteral("silent.fifo")).toStdString();
      QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
      TFormMain form({QStringLiteral("-NOPROMPTONCLOSE")});
      form.show();
      QVERIFY(form.OpenCaptureFile(QString::fromStdString(fifo)));
      QVERIFY(form.Opening());
      auto* handed_over = new HandedOverFiles(form);
      BoxAnswerer answerer(QMessageBox::Ok);
      handed_over->Open({trace});
      QVERIFY(RunEventsUntil([&] { return !answerer.boxes().empty(); }));
      QCOMPARE(answerer.boxes()[0].text,
               CannotOpenNow(trace, "a capture or another capture file is being opened"));
      QVERIFY(form.Opening());
      form.MainMenuStopClick();
    }
  }
};

QTEST_MAIN(HandedOverFilesTest)
#include "handed_over_files_test.moc"
