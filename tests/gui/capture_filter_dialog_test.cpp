// The capture filter: its dialog checking the expression as it is typed,
// the command that keeps it (status bar, settings file), and its effect on a
// capture file opened and on Start.

#include "gui/capture_filter_dialog.h"

#include <pcap/pcap.h>
#include <poll.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_filter.h"
#include "file_test_support.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"
#include "support/capture_files.h"
#include "support/link_frames.h"

using lumacap::CaptureFilterDialog;
using lumacap::TFormMain;
using lumacap::test::ReadAll;
using lumacap::test::TempDir;
using lumacap::testing::BoxAnswerer;
using lumacap::testing::RunEventsUntil;

namespace {

// While it lives, answers the next Capture filter dialog: types `text` in
// place of what it shows, waits for the check, then presses OK (when it can)
// or Cancel. Keeps what the dialog said.
class FilterDialogAnswerer : public QObject {
 public:
  FilterDialogAnswerer(QString text, bool ok) : text_(std::move(text)), ok_(ok) {
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start(5);
  }
  QString shown;            // the expression the dialog opened with
  QString message;          // under the line when it was answered
  bool ok_enabled = false;  // OK's state then

 private:
  void Poll() {
    auto* dialog = qobject_cast<CaptureFilterDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    if (!typed_) {
      typed_ = true;
      shown = dialog->EditCaptureFilter->text();
      dialog->EditCaptureFilter->clear();
      QTest::keyClicks(dialog->EditCaptureFilter, text_);
      return;
    }
    if (!dialog->Checked()) return;
    message = dialog->LabelCaptureFilterError->text();
    ok_enabled = dialog->BitBtnOK->isEnabled();
    timer_.stop();
    (ok_ && ok_enabled ? dialog->BitBtnOK : dialog->BitBtnCancel)->click();
  }

  QString text_;
  bool ok_;
  bool typed_ = false;
  QTimer timer_;
};

}  // namespace

class CaptureFilterDialogTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;

  std::string Path(const std::string& name) const { return *folder_ / name; }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    lumacap::testing::KeepSettingsIn(folder_->path());
  }

  void checksAsItIsTyped_data() {
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty: no filter") << "" << true;
    QTest::newRow("blanks: no filter") << "   " << true;
    QTest::newRow("a protocol") << "udp" << true;
    QTest::newRow("port and blanks around") << "  tcp port 80 " << true;
    QTest::newRow("unfinished") << "tcp and" << false;
    QTest::newRow("a word missing") << "udp port" << false;
    QTest::newRow("out of range") << "port 99999" << false;
    QTest::newRow("parentheses that close ours") << "tcp) or (arp" << false;
  }

  void checksAsItIsTyped() {
    QFETCH(QString, expression);
    QFETCH(bool, valid);
    CaptureFilterDialog dialog;
    dialog.show();
    QTest::keyClicks(dialog.EditCaptureFilter, expression);
    QVERIFY(RunEventsUntil([&] { return dialog.Checked(); }, 10000));
    QCOMPARE(dialog.BitBtnOK->isEnabled(), valid);
    // The compiler's own words, or nothing.
    QCOMPARE(dialog.LabelCaptureFilterError->text(),
             QString::fromStdString(lumacap::CaptureFilterError(expression.toStdString())));
    QCOMPARE(dialog.LabelCaptureFilterError->text().isEmpty(), valid);
    QCOMPARE(dialog.Expression(), expression.trimmed());
    // Enter does what OK does, and nothing while OK is disabled.
    QTest::keyClick(dialog.EditCaptureFilter, Qt::Key_Return);
    QCOMPARE(dialog.result() == QDialog::Accepted, valid);
  }

  // Typing pauses before a check: a half-typed word is never compiled (nor
  // looked up as a host name). Enter before the pause accepts once the text
  // proves valid.
  void aWordTypedLetterByLetterIsCheckedOnce() {
    std::mutex mutex;
    std::vector<std::string> checked;
    {
      CaptureFilterDialog dialog(nullptr, [&](const std::string& expression, int) {
        const std::lock_guard<std::mutex> lock(mutex);
        checked.push_back(expression);
        return std::string();
      });
      dialog.show();
      QTest::keyClicks(dialog.EditCaptureFilter, QStringLiteral("tcp"));
      QVERIFY(!dialog.Checked());
      QTest::keyClick(dialog.EditCaptureFilter, Qt::Key_Return);
      QVERIFY(RunEventsUntil([&] { return dialog.Checked(); }));
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(checked, std::vector<std::string>{"tcp"});
  }

  // A check still running when a newer text is due gives up: checks never
  // pile up, and the newer text gets its answer.
  void aRunningCheckIsCancelledForANewerText() {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<bool> cancelled{false};
    CaptureFilterDialog dialog(nullptr, [&](const std::string& expression, int cancel_fd) {
      const int now = ++running;
      if (now > most) most = now;
      std::string answer;
      if (expression == "host slow") {
        pollfd cancel{cancel_fd, POLLIN, 0};
        cancelled = ::poll(&cancel, 1, 10000) == 1;
        answer = "slow: unknown host";
      }
      --running;
      return answer;
    });
    dialog.SetExpression(QStringLiteral("host slow"));
    QVERIFY(RunEventsUntil([&] { return running.load() == 1; }));
    QTest::keyClicks(dialog.EditCaptureFilter, QStringLiteral(" or udp"));
    QVERIFY(RunEventsUntil([&] { return dialog.Checked(); }));
    QVERIFY(cancelled.load());
    QCOMPARE(most.load(), 1);
    QVERIFY(dialog.BitBtnOK->isEnabled());
    QCOMPARE(dialog.LabelCaptureFilterError->text(), QString());
  }

  // A slow check (a name lookup) answers after the text has changed: its
  // answer is not taken for the new text.
  void aLateAnswerIsDropped() {
    CaptureFilterDialog dialog(nullptr, [](const std::string& expression, int) -> std::string {
      if (expression != "host slow") return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return "slow: unknown host";
    });
    dialog.SetExpression(QStringLiteral("host slow"));
    QVERIFY(!dialog.BitBtnOK->isEnabled());
    dialog.SetExpression(QStringLiteral("udp"));
    QVERIFY(RunEventsUntil([&] { return dialog.Checked(); }));
    QVERIFY(dialog.BitBtnOK->isEnabled());
    QTest::qWait(500);
    QVERIFY(dialog.BitBtnOK->isEnabled());
    QCOMPARE(dialog.LabelCaptureFilterError->text(), QString());
  }

  void theCommandKeepsTheFilter() {
    auto form = std::make_unique<TFormMain>(QStringList{"-NOPROMPTONCLOSE"});
    const auto panel = [&form] { return form->StatusPanelCapture->text(); };
    QCOMPARE(panel(), QStringLiteral("0 rows"));
    {
      FilterDialogAnswerer answer(QStringLiteral("udp port 53"), true);
      form->MainMenuCaptureFilterClick();
      QCOMPARE(answer.shown, QString());
      QVERIFY(answer.ok_enabled);
    }
    QCOMPARE(form->CaptureOptions.filter, std::string("udp port 53"));
    QCOMPARE(panel(), QStringLiteral("0 rows, filter: udp port 53"));
    {
      // A wrong one cannot be taken; Cancel keeps the last.
      FilterDialogAnswerer answer(QStringLiteral("udp port"), true);
      form->MainMenuCaptureFilterClick();
      QCOMPARE(answer.shown, QStringLiteral("udp port 53"));
      QVERIFY(!answer.ok_enabled);
      QCOMPARE(answer.message, QString::fromStdString(lumacap::CaptureFilterError("udp port")));
    }
    QCOMPARE(form->CaptureOptions.filter, std::string("udp port 53"));

    // Kept in the settings file, and there at the next start.
    QVERIFY(form->close());
    form.reset();
    const std::string settings = ReadAll(Path("lumacap.ini"));
    QVERIFY2(settings.find("CaptureFilter=udp port 53") != std::string::npos, settings.c_str());
    form = std::make_unique<TFormMain>(QStringList{"-NOPROMPTONCLOSE"});
    QCOMPARE(form->CaptureOptions.filter, std::string("udp port 53"));
    QCOMPARE(panel(), QStringLiteral("0 rows, filter: udp port 53"));

    // A long one is cut in the panel; its tip has it whole. Empty: none.
    QString longer = QStringLiteral("udp");
    while (longer.size() < 100) longer += QStringLiteral(" or udp");
    {
      FilterDialogAnswerer answer(longer, true);
      form->MainMenuCaptureFilterClick();
    }
    QVERIFY2(panel().startsWith(QStringLiteral("0 rows, filter: udp or udp")), qPrintable(panel()));
    QVERIFY2(panel().endsWith(QStringLiteral("...")) && panel().size() < 90, qPrintable(panel()));
    QVERIFY(form->StatusPanelCapture->toolTip().endsWith(longer));
    {
      FilterDialogAnswerer answer(QString(), true);
      form->MainMenuCaptureFilterClick();
    }
    QCOMPARE(form->CaptureOptions.filter, std::string());
    QCOMPARE(panel(), QStringLiteral("0 rows"));
  }

  void aFileOpenedShowsOnlyWhatTheFilterSelects() {
    namespace f = lumacap::fixtures;
    std::vector<f::FileFrame> frames;
    for (int i = 0; i < 6; ++i) {
      const f::Bytes datagram =
          i % 2 == 0 ? f::UdpIpDatagram(5000, 53, f::Text("u")) : f::TcpDatagram({}, f::Text("t"));
      frames.push_back({f::EthernetFrame(datagram), 1700000000 + i, 0});
    }
    const std::string file = Path("mixed.pcap");
    f::WritePcap(file, DLT_EN10MB, 65535, frames);

    TFormMain form({});
    form.CaptureOptions.filter = "udp";
    form.AskOpenCaptureFileName = [&file](const QString&) { return QString::fromStdString(file); };
    form.MainMenuOpenCaptureClick();
    QVERIFY(RunEventsUntil([&] { return !form.Opening() && !form.ThreadSniffer; }));
    QCOMPARE(form.ListModel()->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
      QCOMPARE(form.ListModel()->data(form.ListModel()->index(row, 4)).toString(),
               QStringLiteral("UDP"));
    }
    QCOMPARE(form.StatusPanelCapture->text(),
             QStringLiteral("mixed.pcap: 6 frames read, 3 rows, filter: udp"));
    // A filter set afterwards: the rows say which one they were read with,
    // and when the new one applies.
    form.CaptureOptions.filter = "tcp";
    emit form.ListViewSniffer->RowsFlushed();
    QCOMPARE(form.StatusPanelCapture->text(),
             QStringLiteral("mixed.pcap: 6 frames read, 3 rows, read with filter: udp; filter tcp "
                            "from the next Start or Open"));
    form.CaptureOptions.filter.clear();
    emit form.ListViewSniffer->RowsFlushed();
    QCOMPARE(form.StatusPanelCapture->text(),
             QStringLiteral("mixed.pcap: 6 frames read, 3 rows, read with filter: udp; no filter "
                            "from the next Start or Open"));
  }

  void aWrongFilterNeverStartsACapture() {
    const std::string file = Path("two.pcap");
    QVERIFY(lumacap::testing::WriteCaptureFile(file, 0, 2));
    TFormMain form({});
    form.CaptureOptions.file = file;
    form.CaptureOptions.filter = "udp port";  // e.g. written into the settings by hand
    BoxAnswerer answerer(QMessageBox::Ok);
    QVERIFY(!lumacap::testing::StartCapture(form));
    QCOMPARE(answerer.boxes().size(), size_t(1));
    const QStringList lines = answerer.boxes().front().text.split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("Cannot start the sniffer!"));
    // The compiler's message, as the dialog shows it.
    const QString message = QString::fromStdString(lumacap::CaptureFilterError("udp port"));
    QVERIFY(message.contains(QStringLiteral("syntax error")));
    QVERIFY2(lines[1].endsWith(QStringLiteral(": pcap_compile() ERROR: ") + message),
             qPrintable(lines[1]));
    QCOMPARE(form.ListModel()->rowCount(), 0);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
  }
};

QTEST_MAIN(CaptureFilterDialogTest)
#include "capture_filter_dialog_test.moc"
