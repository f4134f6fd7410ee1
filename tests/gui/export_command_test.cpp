// The Export command of the main window, run as the user runs it: the file
// dialog answered by the test (or the real dialog, driven like a user), the
// file's bytes, the status texts and the failure report.

#include <QCursor>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QtTest>
#include <cstring>
#include <functional>
#include <memory>

#include "file_test_support.h"
#include "gui/export_dialog.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"

using lumacap::TFormMain;
using lumacap::test::ReadAll;
using lumacap::test::SetImmutable;
using lumacap::test::TempDir;
using lumacap::test::WriteAll;
using lumacap::testing::BoxAnswerer;

namespace {

// The status texts in order, each with whether the hourglass was up.
struct StatusLog {
  explicit StatusLog(TFormMain& form) {
    QObject::connect(&form, &TFormMain::StatusTextChanged, &context, [this](const QString& text) {
      const QCursor* cursor = QApplication::overrideCursor();
      texts << text + (cursor != nullptr && cursor->shape() == Qt::WaitCursor ? "+" : "");
    });
  }
  QObject context;
  QStringList texts;
};

// What the file must hold for the rows the window shows: the list's texts
// but Program, the payload length and the escaped payload, CR LF after each line.
std::string ExpectedExport(const TFormMain& form) {
  std::string text =
      "Time stamp\tSource\tDestination\tLength\tProtocol\tInfo\tData length\tData\r\n";
  const lumacap::PacketListModel& model = *form.ListModel();
  for (int row = 0; row < model.rowCount(); ++row) {
    for (int column = 0; column < model.columnCount(); ++column) {
      // The export has the engine's columns; Program is the window's own.
      if (lumacap::PacketListModel::CoreColumn(column) < 0) continue;
      text += model.data(model.index(row, column)).toString().toStdString() + "\t";
    }
    // The detail text is "Data length: N" and the payload on the next line.
    const std::string detail = model.DetailText(row).value_or("");
    const std::size_t newline = detail.find('\n');
    std::string length = detail.substr(13, newline - 13);
    if (!length.empty() && length.back() == '\r') length.pop_back();
    text += length + "\t" + detail.substr(newline + 1) + "\r\n";
  }
  return text;
}

// Once the file dialog is up, lets `user` work it. The dialog lists its
// folder in the background, and a listing that lands just as the answer is
// given can swallow it; so while the same dialog stays up, `user` answers
// again every 200 ms (it must not mind being called more than once).
void WhenFileDialogShows(QObject* context, std::function<void(QFileDialog*)> user) {
  auto* poll = new QTimer(context);
  poll->setInterval(10);
  auto seen = std::make_shared<QPointer<QFileDialog>>();
  auto was_seen = std::make_shared<bool>(false);
  QObject::connect(poll, &QTimer::timeout, context, [poll, user, seen, was_seen] {
    if (*was_seen && (seen->isNull() || !(*seen)->isVisible())) {
      poll->stop();  // answered and gone: this poll's work is done
      poll->deleteLater();
      return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    *seen = dialog;
    *was_seen = true;
    poll->setInterval(200);
    user(dialog);
  });
  poll->start();
}

}  // namespace

class ExportCommandTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;
  std::unique_ptr<TFormMain> form_;
  QStringList proposals_;  // what the dialog was offered, each time
  QString answer_;         // what the "user" picks; empty: Cancel

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  // A window after a capture of three datagrams (one without payload, one
  // with bytes that must be escaped), the file dialog answered by the test.
  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    lumacap::testing::KeepSettingsIn(folder_->path());
    form_ = std::make_unique<TFormMain>(QStringList{});
    using namespace lumacap::fixtures;
    const std::string capture = *folder_ / "three.pcap";
    QVERIFY(lumacap::testing::WriteCaptureFile(
        capture, {UdpIpDatagram(40000, 53, Text("hi\n")), UdpIpDatagram(40000, 53),
                  Ipv4(1, IcmpEcho(8, Text("a\tb")))}));
    form_->CaptureOptions.file = capture;
    lumacap::testing::StartCapture(*form_);
    QVERIFY(lumacap::testing::RunEventsUntil([this] { return !form_->ThreadSniffer; }));
    QCOMPARE(form_->ListModel()->rowCount(), 3);
    QVERIFY(form_->MainMenuExport->isEnabled());

    proposals_.clear();
    answer_.clear();
    form_->AskExportFileName = [this](const QString& proposed) {
      proposals_ << proposed;
      return answer_;
    };
  }

  void cleanup() {
    form_.reset();
    folder_.reset();
  }

  void exportWritesEveryRow() {
    const std::string path = *folder_ / "out.tsv";
    answer_ = QString::fromStdString(path);
    StatusLog log(*form_);
    form_->ToolButtonExport->click();

    const std::string written = ReadAll(path);
    QCOMPARE(QByteArray::fromStdString(written), QByteArray::fromStdString(ExpectedExport(*form_)));
    // The fields the escaping and the empty payload decide, spelt out.
    QVERIFY2(written.find("\t3\thi<A>\r\n") != std::string::npos, written.c_str());
    QVERIFY2(written.find("\t0\t\r\n") != std::string::npos, written.c_str());
    QVERIFY2(written.find("a<9>b\r\n") != std::string::npos, written.c_str());
    QCOMPARE(log.texts, QStringList({"Exporting...+", "Ready."}));
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(form_->LastExportFileName, answer_);
    QCOMPARE(TempDir::NamesOf(folder_->path()),
             std::vector<std::string>({"out.tsv", "three.pcap"}));  // no temporary file left
  }

  void theNextExportProposesTheLastName() {
    const QString first = QString::fromStdString(*folder_ / "first.tsv");
    answer_ = first;
    form_->MainMenuExportClick();
    answer_ = QString::fromStdString(*folder_ / "second.tsv");
    form_->MainMenuExportClick();
    const QString second = answer_;
    answer_.clear();
    form_->MainMenuExportClick();  // cancelled: the name stays
    QCOMPARE(proposals_, QStringList({QString(), first, second}));
    QCOMPARE(form_->LastExportFileName, second);

    // A new window (a new run) proposes nothing.
    TFormMain next({});
    QCOMPARE(next.LastExportFileName, QString());
  }

  void cancelWritesNothing() {
    StatusLog log(*form_);
    BoxAnswerer answerer(QMessageBox::Ok);
    form_->MainMenuExportClick();
    QCOMPARE(proposals_.size(), 1);
    QCOMPARE(log.texts, QStringList({"Ready."}));
    QVERIFY(answerer.boxes().empty());
    QCOMPARE(form_->LastExportFileName, QString());
    QCOMPARE(TempDir::NamesOf(folder_->path()), std::vector<std::string>({"three.pcap"}));
  }

  void aFailureIsReportedAndTheOldFileKept() {
    const std::string path = *folder_ / "kept.tsv";
    WriteAll(path, "an earlier export\r\n");
    if (!SetImmutable(path, true)) QSKIP("cannot make a file immutable here");
    answer_ = QString::fromStdString(path);
    StatusLog log(*form_);
    auto answerer = std::make_unique<BoxAnswerer>(QMessageBox::Ok);
    form_->MainMenuExportClick();

    QCOMPARE(answerer->boxes().size(), size_t(1));
    const lumacap::testing::SeenBox box = answerer->boxes().front();
    answerer.reset();
    // The reason names the file it is about.
    const QString prefix = QStringLiteral("Unable to export. Exception: ") + answer_ + ": ";
    QVERIFY2(box.text.startsWith(prefix), qPrintable(box.text));
    QVERIFY(box.text.endsWith(QLatin1Char('.')));
    QVERIFY(box.text.size() > prefix.size() + 1);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.title, QStringLiteral("Lumacap"));
    QCOMPARE(ReadAll(path), std::string("an earlier export\r\n"));
    // The hourglass is down while the user reads the box, and "Ready." follows.
    QCOMPARE(log.texts, QStringList({"Exporting...+", "Ready."}));
    QVERIFY(QApplication::overrideCursor() == nullptr);
    QCOMPARE(form_->LastExportFileName, answer_);
    QCOMPARE(TempDir::NamesOf(folder_->path()),
             std::vector<std::string>({"kept.tsv", "three.pcap"}));

    // A folder that does not exist fails the same way, leaving nothing.
    answer_ = QString::fromStdString(*folder_ / "missing/out.tsv");
    BoxAnswerer second(QMessageBox::Ok);
    form_->MainMenuExportClick();
    QCOMPARE(second.boxes().size(), size_t(1));
    QCOMPARE(second.boxes().front().text, QStringLiteral("Unable to export. Exception: ") +
                                              answer_ + ": No such file or directory.");
  }

  // The dialog as AskExportFileName shows it: a name typed without an
  // extension comes back with ".tsv", one with an extension as typed, and
  // replacing a file is confirmed first.
  void theExportDialogsSetUp() {
    QFileDialog dialog(form_.get());
    const QString typed = QString::fromStdString(*folder_ / "typed");
    lumacap::SetUpExportDialog(dialog, typed);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Export sniffer data"));
    QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
    QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
    QCOMPARE(dialog.nameFilters(),
             QStringList{QStringLiteral("Tab separated values file (*.tsv)")});
    QCOMPARE(dialog.defaultSuffix(), QStringLiteral("tsv"));
    QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(dialog.selectedFiles(), QStringList{typed + ".tsv"});

    QFileDialog again(form_.get());
    const QString chosen = QString::fromStdString(*folder_ / "last.txt");
    lumacap::SetUpExportDialog(again, chosen);
    QCOMPARE(again.selectedFiles(), QStringList{chosen});
  }

  void theRealDialog() {
    // The user types a name without extension: the file gets ".tsv".
    form_->AskExportFileName = [this](const QString& proposed) {
      return lumacap::AskExportFileName(form_.get(), proposed);
    };
    const QString typed = QString::fromStdString(*folder_ / "typed");
    QString title, filter, suffix, shown;
    bool confirms = false;
    WhenFileDialogShows(this, [&](QFileDialog* dialog) {
      title = dialog->windowTitle();
      filter = dialog->nameFilters().join(QLatin1Char(';'));
      suffix = dialog->defaultSuffix();
      confirms = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
      // Typed into the name field, as a user does: selectFile() leaves a
      // name field that has the focus alone.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) return;
      name->setText(typed);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    form_->MainMenuExportClick();
    QCOMPARE(title, QStringLiteral("Export sniffer data"));
    QCOMPARE(filter, QStringLiteral("Tab separated values file (*.tsv)"));
    QCOMPARE(suffix, QStringLiteral("tsv"));
    QVERIFY(confirms);
    QCOMPARE(form_->LastExportFileName, typed + ".tsv");
    QCOMPARE(QByteArray::fromStdString(ReadAll(*folder_ / "typed.tsv")),
             QByteArray::fromStdString(ExpectedExport(*form_)));

    // The next time it offers that file; choosing it again asks before the
    // file is replaced, and Yes replaces it.
    WriteAll(*folder_ / "typed.tsv", "old");
    WhenFileDialogShows(this, [&](QFileDialog* dialog) {
      const QStringList offered = dialog->selectedFiles();
      shown = offered.isEmpty() ? QString() : offered.first();
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    BoxAnswerer overwrite(QMessageBox::Yes);
    form_->MainMenuExportClick();
    QCOMPARE(shown, typed + ".tsv");
    QCOMPARE(overwrite.boxes().size(), size_t(1));
    QCOMPARE(QByteArray::fromStdString(ReadAll(*folder_ / "typed.tsv")),
             QByteArray::fromStdString(ExpectedExport(*form_)));
  }

  // A name in a folder that does not exist (or in a file taken for a folder)
  // is refused by the dialog itself, which stays open for another name.
  void theRealDialogRefusesAFolderThatDoesNotExist() {
    form_->AskExportFileName = [this](const QString& proposed) {
      return lumacap::AskExportFileName(form_.get(), proposed);
    };
    WriteAll(*folder_ / "plain", "a file, not a folder");
    const QString missing = QString::fromStdString(*folder_ / "missing");
    const QString plain = QString::fromStdString(*folder_ / "plain");
    const QStringList typed = {missing + "/out.tsv", plain + "/out.tsv",
                               QString::fromStdString(*folder_ / "good.tsv")};
    // One showing of the dialog takes all three names.
    int attempt = 0;
    WhenFileDialogShows(this, [&](QFileDialog* dialog) {
      if (attempt >= typed.size()) return;
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (name == nullptr) return;
      name->setText(typed[attempt++]);
      QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    BoxAnswerer answerer(QMessageBox::Ok);
    form_->MainMenuExportClick();

    QCOMPARE(attempt, 3);
    QCOMPARE(answerer.boxes().size(), size_t(2));
    QCOMPARE(answerer.boxes()[0].text, "The folder " + missing + " does not exist.");
    QCOMPARE(answerer.boxes()[1].text, "The folder " + plain + " does not exist.");
    QCOMPARE(answerer.boxes()[0].icon, QMessageBox::Warning);
    QCOMPARE(answerer.boxes()[0].title, QStringLiteral("Lumacap"));
    QCOMPARE(form_->LastExportFileName, typed[2]);
    QCOMPARE(TempDir::NamesOf(folder_->path()),
             std::vector<std::string>({"good.tsv", "plain", "three.pcap"}));
  }
};

QTEST_MAIN(ExportCommandTest)
#include "export_command_test.moc"
