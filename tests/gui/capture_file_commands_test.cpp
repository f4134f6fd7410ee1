// The main window's capture file commands, run as the user runs them: Open
// capture (from the menu, a drop and the command line), reading a file with
// its progress and Cancel, files that cannot be read or are damaged, and
// Save capture as. What a file shows is compared with what lumacap-cli
// exports for the same file.

#include <pcap/pcap.h>
#include <sys/stat.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QtTest>
#include <memory>

#include "capture/pcap_save.h"
#include "core/packet_pipeline.h"
#include "core/program_table.h"
#include "file_test_support.h"
#include "gui/capture_file_dialogs.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"
#include "support/capture_files.h"
#include "support/datagram_builder.h"
#include "support/link_frames.h"

using lumacap::CaptureStats;
using lumacap::TFormMain;
using lumacap::fixtures::Bytes;
using lumacap::fixtures::FileFrame;
using lumacap::test::ReadAll;
using lumacap::test::TempDir;
using lumacap::test::WriteAll;
using lumacap::testing::BoxAnswerer;
using lumacap::testing::RunEventsUntil;

namespace {

// One datagram of each kind the list tells apart, and a frame without IPv4.
std::vector<FileFrame> MixedFrames(int link_type) {
  namespace f = lumacap::fixtures;
  // Five datagrams, each built by a fixture helper; the loop below wraps each in a frame of the
  // given link type, so one list serves both Ethernet and Linux cooked files.
  const std::vector<Bytes> datagrams = {
      f::Ipv4(1, f::IcmpEcho(8, f::Text("ping"))),
      f::Ipv4(2, f::IgmpMessage(0x16, 0)),
      f::TcpDatagram({.source_port = 40000, .destination_port = 80, .flags = 0x18},
                     f::Text("GET / HTTP/1.0\r\n")),
      f::UdpIpDatagram(5353, 53, f::Text("q\x01\x7f")),
      f::Ipv4(89, f::Pattern(12), {.source = "192.168.7.1", .destination = "224.0.0.5"}),
  };
  std::vector<FileFrame> frames;
  for (std::size_t i = 0; i < datagrams.size(); ++i) {
    // Each datagram gets its own second, 1700000000 + i, and a second field of i * 1000, so the
    // third datagram carries 1700000002 and 2000.
    frames.push_back({f::Frame(link_type, datagrams[i]), 1700000000 + static_cast<int>(i),
                      static_cast<std::int32_t>(i * 1000)});
    // After the third datagram comes one frame without IPv4, giving six frames but five rows;
    // opensRowsAsTheCliShowsThem expects exactly "6 frames read, 5 rows, 1 without an IP
    // datagram".
    if (i == 2) frames.push_back({f::NonIPv4Frame(link_type), 1700000002, 500});
  }
  // Frames are returned in file order, and rows come out in that same order.
  return frames;
}

// The commands that change with a capture or a load, and whether each is
// enabled now.
QString States(const TFormMain& form) {
  // A fixed array of name and action pairs, so the joined result always lists names in this order
  // and the constants below can be compared as plain strings.
  const std::pair<const char*, QAction*> commands[] = {
      {"Start", form.MainMenuStart},      {"Stop", form.MainMenuStop},
      {"Filters", form.MainMenuFilters},  {"CaptureFilter", form.MainMenuCaptureFilter},
      {"Open", form.MainMenuOpenCapture}, {"Save", form.MainMenuSaveCapture},
      {"Export", form.MainMenuExport},
  };
  // Only enabled actions are named; when none is enabled the result is an empty string.
  QStringList enabled;
  for (const auto& [name, action] : commands) {
    if (action->isEnabled()) enabled << QString::fromLatin1(name);
  }
  // Joined with single spaces: with only Start and Open enabled the result is "Start Open".
  return enabled.join(QLatin1Char(' '));
}
// Idle with rows on the list: everything but Stop is enabled.
const QString kIdleWithRows = QStringLiteral("Start Filters CaptureFilter Open Save Export");
// Idle with no rows the window can save: Save and Export are off.
const QString kIdleEmpty = QStringLiteral("Start Filters CaptureFilter Open");
// While a file is opened or read, Stop is the only command left.
const QString kReading = QStringLiteral("Stop");

// Records every status text the window emits, in order, so a test can compare the whole sequence
// at once.
struct StatusLog {
  // The connection's context is the log's own QObject, so it is dropped when the log goes out of
  // scope and the lambda never reaches a destroyed log, even though the form lives on until
  // cleanup.
  explicit StatusLog(TFormMain& form) {
    QObject::connect(&form, &TFormMain::StatusTextChanged, &context,
                     [this](const QString& text) { texts << text; });
  }
  QObject context;
  // Appended to by the connection above; tests may clear it to watch only a later step.
  QStringList texts;
};

}  // namespace

// Each test gets a fresh temporary folder and a fresh main window from init; cleanup removes both
// after it.
class CaptureFileCommandsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;
  // Built by init with no arguments; tests that need command-line arguments build their own window
  // on the stack.
  std::unique_ptr<TFormMain> form_;

  // A path inside this test's temporary folder; both the fixtures and the answers given to the
  // file dialogs use it.
  std::string Path(const std::string& name) const { return *folder_ / name; }
  QString QPath(const std::string& name) const { return QString::fromStdString(Path(name)); }

  // What the Export command writes for the rows the window shows.
  std::string ExportOf(TFormMain& form, const std::string& name) {
    // The AskExportFileName hook stands in for the file dialog, so Export writes to `name` without
    // waiting on anyone.
    const QString target = QPath(name);
    form.AskExportFileName = [target](const QString&) { return target; };
    form.MainMenuExportClick();
    // The exported text is returned as bytes, so the caller can compare it exactly with the CLI's
    // export.
    return ReadAll(target.toStdString());
  }

  // What lumacap-cli exports for a capture file.
  std::string CliExportOf(const std::string& file, const std::string& name) {
    // Runs lumacap-cli with -q -r FILE --export TARGET and reads what it wrote.
    QProcess cli;
    cli.start(QStringLiteral(LUMACAP_CLI),
              {"-q", "-r", QString::fromStdString(file), "--export", QPath(name)});
    // A timeout of 30 seconds or a nonzero exit code logs the CLI's stderr and returns an empty
    // string, which the caller's QVERIFY(!cli.empty()) turns into a failure.
    if (!cli.waitForFinished(30000) || cli.exitCode() != 0) {
      qWarning() << "lumacap-cli:" << cli.readAllStandardError();
      return {};
    }
    return ReadAll(Path(name));
  }

  // Opens through the command, the file dialog answered with `path`, and
  // waits until the file has been read.
  void OpenAndRead(TFormMain& form, const QString& path) {
    // The hook answers the open dialog with `path` whatever it proposes.
    form.AskOpenCaptureFileName = [path](const QString&) { return path; };
    form.MainMenuOpenCaptureClick();
    // Both phases must be over: Opening covers the wait for the file's header, LoadingFile the
    // reading of its frames.
    QVERIFY(RunEventsUntil([&] { return !form.Opening() && !form.LoadingFile(); }));
  }

  // Three rows of earlier work, the second one selected.
  void Prefill(TFormMain& form) {
    lumacap::testing::StoreFeeder feeder(form);
    // Three rows fed straight into the store, as a capture would, with no file involved.
    feeder.Feed(3);
    // Pending rows are flushed first so that row 1 exists in the view before it is selected; the
    // selection then fills the payload pane.
    form.ListViewSniffer->FlushPendingRows();
    form.ListViewSniffer->selectRow(1);
  }

 private slots:
  // Without this, closing a shown window (as the FIFO test does) would quit the application and
  // end the run.
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    // Settings are read from and written to the temporary folder, so one test's saved file names
    // cannot leak into another.
    lumacap::testing::KeepSettingsIn(folder_->path());
    form_ = std::make_unique<TFormMain>(QStringList{});
  }

  // The window goes first, while the folder that holds its settings still exists.
  void cleanup() {
    form_.reset();
    folder_.reset();
  }

  // Two file formats over two link types; pcap is only tried with Ethernet.
  void opensRowsAsTheCliShowsThem_data() {
    QTest::addColumn<bool>("pcapng");
    QTest::addColumn<int>("link_type");
    QTest::newRow("pcap, Ethernet") << false << int(DLT_EN10MB);
    QTest::newRow("pcapng, Ethernet") << true << int(DLT_EN10MB);
    QTest::newRow("pcapng, Linux cooked") << true << int(DLT_LINUX_SLL);
  }

  void opensRowsAsTheCliShowsThem() {
    QFETCH(bool, pcapng);
    QFETCH(int, link_type);
    const std::string file = Path(pcapng ? "mix.pcapng" : "mix.pcap");
    if (pcapng) {
      // Both writers take the same frames, so all three rows must show the same five rows.
      lumacap::fixtures::WritePcapng(file, link_type, MixedFrames(link_type));
    } else {
      lumacap::fixtures::WritePcap(file, link_type, 65535, MixedFrames(link_type));
    }
    // Rows and a selected payload exist beforehand, so the test can check that opening replaces
    // them.
    Prefill(*form_);
    QVERIFY(!form_->MemoPacketData->toPlainText().isEmpty());
    StatusLog log(*form_);
    // Any message box would be answered with Ok and recorded; none is expected here.
    BoxAnswerer answerer(QMessageBox::Ok);

    OpenAndRead(*form_, QString::fromStdString(file));
    QVERIFY(answerer.boxes().empty());
    // The earlier rows went as with Clear, and their payload with them.
    QCOMPARE(form_->ListModel()->rowCount(), 5);
    QVERIFY(form_->MemoPacketData->toPlainText().isEmpty());
    // Opening, then loading, then the stop that ends a finished load, then idle.
    QCOMPARE(log.texts, QStringList({"Opening...", "Loading...", "Stopping...", "Ready."}));
    QCOMPARE(States(*form_), kIdleWithRows);
    // The panel names the file without its folder, followed by its counts.
    QCOMPARE(form_->StatusPanelCapture->text(),
             QFileInfo(QString::fromStdString(file)).fileName() +
                 QStringLiteral(": 6 frames read, 5 rows, 1 without an IP datagram"));
    QCOMPARE(form_->LastCaptureFileName, QString::fromStdString(file));

    const std::string cli = CliExportOf(file, "cli.tsv");
    QVERIFY(!cli.empty());
    // The window's export must match the CLI's byte for byte, which compares every row and column
    // at once.
    QCOMPARE(QByteArray::fromStdString(ExportOf(*form_, "window.tsv")),
             QByteArray::fromStdString(cli));
  }

  // Each row names a file in the test folder, a capture filter to set first, and the ending
  // expected after the path in the warning.
  void aFileThatCannotBeOpenedLeavesTheRows_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    // After "Cannot open the capture file PATH": what is wrong with the
    // file, in words; for a filter that does not compile, its step.
    QTest::addColumn<QString>("problem");
    QTest::newRow("missing") << "missing.pcap"
                             << ""
                             << ": No such file or directory.";
    QTest::newRow("no capture file") << "garbage.pcap"
                                     << ""
                                     << ": not a capture file.";
    QTest::newRow("empty") << "empty.pcap"
                           << ""
                           << ": the file is empty.";
    QTest::newRow("a folder") << "folder"
                              << ""
                              << ": Is a directory.";
    QTest::newRow("a link type we do not read")
        << "wireless.pcap"
        << ""
        << ": link type 105 (IEEE802_11) is not one Lumacap reads.";
    // The compile error's own text follows this prefix and is not compared; the test checks only
    // startsWith for rows with a filter.
    QTest::newRow("a filter that does not compile") << "good.pcap"
                                                    << "udp port"
                                                    << ".\n-1: pcap_compile() ERROR: ";
  }

  void aFileThatCannotBeOpenedLeavesTheRows() {
    QFETCH(QString, name);
    QFETCH(QString, filter);
    QFETCH(QString, problem);
    // Every fixture is written for every row, so the name alone decides which one is opened.
    WriteAll(Path("garbage.pcap"), std::string(64, 'x'));
    WriteAll(Path("empty.pcap"), "");
    QVERIFY(QDir().mkpath(QPath("folder")));
    QVERIFY(lumacap::testing::WriteCaptureFile(Path("good.pcap"), 0, 2));
    // One frame of 30 zero bytes under a link type the program does not read.
    lumacap::fixtures::WritePcap(Path("wireless.pcap"), DLT_IEEE802_11, 65535, {{Bytes(30, 0)}});
    // An empty filter leaves opening unfiltered; only the last row sets one.
    form_->CaptureOptions.filter = filter.toStdString();
    Prefill(*form_);
    // The payload shown before opening, to prove afterwards that it did not change.
    const QString shown = form_->MemoPacketData->toPlainText();
    StatusLog log(*form_);
    BoxAnswerer answerer(QMessageBox::Ok);

    // The status behind the message is the idle one, not "Opening...".
    QStringList status_behind_box;
    // Runs while the box is up, so it sees the status at that moment rather than after the box is
    // answered.
    answerer.on_box = [&] { status_behind_box << form_->StatusText(); };
    const QString path = QPath(name.toStdString());
    // OpenCapture returns false for each row here: the file is refused before any row is replaced.
    QVERIFY(!lumacap::testing::OpenCapture(*form_, path));
    QCOMPARE(answerer.boxes().size(), size_t(1));
    // The window is back at Ready before it shows the warning.
    QCOMPARE(status_behind_box, QStringList({"Ready."}));
    const QString text = answerer.boxes().front().text;
    const QString expected = QStringLiteral("Cannot open the capture file ") + path + problem;
    if (filter.isEmpty()) {
      QCOMPARE(text, expected);
    } else {
      QVERIFY2(text.startsWith(expected), qPrintable(text));
    }
    QCOMPARE(answerer.boxes().front().icon, QMessageBox::Warning);
    // Nothing changed: the rows, the selection and its payload.
    QCOMPARE(form_->ListModel()->rowCount(), 3);
    QCOMPARE(form_->ListViewSniffer->SelectedRow(), 1);
    QCOMPARE(form_->MemoPacketData->toPlainText(), shown);
    // No reading thread was left behind.
    QVERIFY(!form_->ThreadSniffer);
    QCOMPARE(log.texts, QStringList({"Opening...", "Ready."}));
    QCOMPARE(States(*form_), kIdleEmpty);  // Export was not enabled by the fed rows
    // A failed open leaves no busy cursor in place.
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  void aDamagedFileKeepsItsRowsAndSaysWhere() {
    // Cut inside its third datagram.
    const std::string file = Path("cut.pcap");
    // Three datagrams, with the last ten bytes then cut off the file.
    QVERIFY(lumacap::testing::WriteCaptureFile(file, 0, 3));
    QFile cut(QString::fromStdString(file));
    QVERIFY(cut.resize(cut.size() - 10));
    BoxAnswerer answerer(QMessageBox::Ok);
    OpenAndRead(*form_, QString::fromStdString(file));
    // The warning about the cut comes after reading ends, so it is waited for on its own.
    QVERIFY(RunEventsUntil([&] { return !answerer.boxes().empty(); }));

    // The two whole frames before the cut stay as rows.
    QCOMPARE(form_->ListModel()->rowCount(), 2);
    const QString text = answerer.boxes().front().text;
    QCOMPARE(text, QString::fromStdString(file) +
                       ": reading stopped after 2 frames: the file is cut short in the middle "
                       "of a packet");
    QCOMPARE(States(*form_), kIdleWithRows);
    QCOMPARE(form_->StatusText(), QStringLiteral("Ready."));
  }

  // A file that keeps the load going (a pipe that stays open): the window
  // while it reads, and Cancel.
  void whileAFileIsReadAndCancel() {
    // The window must be shown and exposed, since the progress dialog and the mouse clicks below
    // need it on screen.
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    lumacap::testing::EndlessCaptureFile endless(Path("endless.pcap"), 0, 3);
    // The helper keeps the file open after its three frames, so the load never reaches an end by
    // itself.
    QVERIFY(endless.ok());
    StatusLog log(*form_);
    QVERIFY(form_->OpenCaptureFile(QString::fromStdString(endless.path())));
    // Waits until all three frames have become rows while the load is still running.
    QVERIFY(RunEventsUntil([&] { return form_->ListModel()->rowCount() == 3; }));

    QVERIFY(form_->LoadingFile());
    QCOMPARE(form_->StatusText(), QStringLiteral("Loading..."));
    QCOMPARE(States(*form_), kReading);
    // While reading, the panel gives only the row count, not a summary.
    QCOMPARE(form_->StatusPanelCapture->text(), QStringLiteral("endless.pcap: 3 rows"));
    // One file at a time.
    QVERIFY(!form_->OpenCaptureFile(QPath("endless.pcap")));

    // The progress shows itself after a while, without blocking the window:
    // a click on a row shows its payload.
    QVERIFY(form_->LoadProgress() != nullptr);
    // Waited on for up to five seconds, because the progress dialog appears only after a delay.
    QVERIFY(RunEventsUntil([&] { return form_->LoadProgress()->isVisible(); }, 5000));
    QCOMPARE(form_->LoadProgress()->windowModality(), Qt::NonModal);
    // A maximum of zero makes the progress bar busy with no percentage.
    QCOMPARE(form_->LoadProgress()->maximum(), 0);  // a pipe has no size
    QTableView* list = form_->ListViewSniffer;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(form_->ListModel()->index(2, 0)).center());
    // The click was served during the load, and the payload of row 2 is shown.
    QCOMPARE(form_->MemoPacketData->toPlainText(), lumacap::testing::DetailOf(2));

    // Cancel is Stop: the rows read so far stay.
    auto* cancel = form_->LoadProgress()->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    log.texts.clear();
    cancel->click();
    // The click ends the load at once, with no events run in between.
    QVERIFY(!form_->LoadingFile());
    QVERIFY(!form_->ThreadSniffer);
    QCOMPARE(form_->ListModel()->rowCount(), 3);
    QCOMPARE(form_->MemoPacketData->toPlainText(), lumacap::testing::DetailOf(2));
    QCOMPARE(log.texts, QStringList({"Stopping...", "Ready."}));
    QCOMPARE(States(*form_), kIdleWithRows);
    // The window drops its pointer to the dialog right away; the dialog itself may take until
    // later events to close, hence the wait below.
    QVERIFY(form_->LoadProgress() == nullptr);
    QVERIFY(RunEventsUntil([] {
      const QWidgetList windows = QApplication::topLevelWidgets();
      return std::none_of(windows.begin(), windows.end(), [](QWidget* each) {
        return qobject_cast<QProgressDialog*>(each) != nullptr && each->isVisible();
      });
    }));

    // Stop ends a load the same way; Start is no way around it meanwhile.
    lumacap::testing::EndlessCaptureFile second(Path("second.pcap"), 10, 1);
    QVERIFY(second.ok());
    QVERIFY(form_->OpenCaptureFile(QString::fromStdString(second.path())));
    QVERIFY(RunEventsUntil([&] { return form_->ListModel()->rowCount() == 1; }));
    // Start is ignored while the load runs: LoadingFile is still true afterwards.
    form_->MainMenuStartClick();
    QVERIFY(form_->LoadingFile());
    form_->MainMenuStopClick();
    QVERIFY(!form_->LoadingFile());
    QCOMPARE(States(*form_), kIdleWithRows);
    // A load stopped early says so, with frame and row counts in the singular.
    QCOMPARE(form_->StatusPanelCapture->text(),
             QStringLiteral("second.pcap: cancelled after 1 frame, 1 row"));
  }

  // A FIFO that nobody writes, named on the command line: the window is
  // shown and served while the file waits for its header, the progress and
  // its Cancel are there, and Cancel leaves everything as it was. Closing
  // meanwhile does not wait either.
  void aFifoNobodyWritesNeverHoldsTheWindow() {
    const std::string fifo = Path("silent.fifo");
    // The FIFO is opened by name but never written, so reading its header blocks forever.
    QVERIFY(::mkfifo(fifo.c_str(), 0600) == 0);
    // The file is named on the command line; -NOPROMPTONCLOSE keeps close() below from asking
    // first.
    TFormMain form({QStringLiteral("-NOPROMPTONCLOSE"), QString::fromStdString(fifo)});
    Prefill(form);
    StatusLog log(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Opening starts only once the window is shown, so it is waited for.
    QVERIFY(RunEventsUntil([&] { return form.Opening(); }));
    QVERIFY(form.LoadProgress() != nullptr);
    QVERIFY(RunEventsUntil([&] { return form.LoadProgress()->isVisible(); }, 5000));
    QCOMPARE(form.StatusText(), QStringLiteral("Opening..."));
    // Only Stop, as while a file is read.
    QCOMPARE(States(form), kReading);
    // Clicks are answered meanwhile.
    QTableView* list = form.ListViewSniffer;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(form.ListModel()->index(2, 0)).center());
    QCOMPARE(form.MemoPacketData->toPlainText(), lumacap::testing::DetailOf(2));

    auto* cancel = form.LoadProgress()->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    cancel->click();
    // Cancel ends the wait for the header without any events run in between.
    QVERIFY(!form.Opening());
    QVERIFY(!form.ThreadSniffer);
    QCOMPARE(form.ListModel()->rowCount(), 3);
    // Nothing was loaded, so there is no Loading... or Stopping... step.
    QCOMPARE(log.texts, QStringList({"Opening...", "Ready."}));
    // The prefilled rows do not enable Save or Export, as in aFileThatCannotBeOpenedLeavesTheRows.
    QCOMPARE(States(form), kIdleEmpty);
    QVERIFY(QApplication::overrideCursor() == nullptr);

    // Opened again and closed while it waits: the window goes at once.
    QVERIFY(form.OpenCaptureFile(QString::fromStdString(fifo)));
    QVERIFY(form.Opening());
    // close() succeeds while the open is still waiting, and the wait is over when it returns.
    QVERIFY(form.close());
    QVERIFY(!form.Opening());
    QVERIFY(QApplication::overrideCursor() == nullptr);
  }

  // The progress counts the bytes of the file read so far.
  void theBytesReadReachTheFileSize() {
    const std::string file = Path("three.pcap");
    // A file with three datagrams, whose size on disk is the expected count.
    QVERIFY(lumacap::testing::WriteCaptureFile(file, 0, 3));
    lumacap::PacketList store;
    lumacap::CaptureSourceOptions source;
    source.file = file;
    // The sniffer is driven directly, without a window, reading `source.file` into `store`.
    lumacap::TThreadSniffer sniffer(true, store, source);
    // An ErrorCode of zero once constructed; the byte count starts at zero, before Resume.
    QCOMPARE(sniffer.ErrorCode, 0);
    QCOMPARE(sniffer.Stats().file_bytes_read, std::uint64_t(0));
    sniffer.Resume();
    // Runs events until the sniffer reports itself finished.
    QVERIFY(RunEventsUntil([&] { return sniffer.Finished(); }));
    // Once finished, every byte of the file has been counted.
    QCOMPARE(sniffer.Stats().file_bytes_read,
             static_cast<std::uint64_t>(QFileInfo(QString::fromStdString(file)).size()));
  }

  // A pcapng file keeps each row's program as its packet's comment: opening
  // it fills the Program column, and saving it as pcapng again keeps them.
  void programsOfAPcapngFileShowAndAreSavedAgain() {
    lumacap::PacketList list;
    lumacap::ProgramTable programs;
    // Programs for three packets in order: one entry, kNone, and a second entry with no command
    // line.
    const std::vector<std::uint32_t> numbers = {
        programs.Add(std::make_shared<const lumacap::ProgramInfo>(
            lumacap::ProgramInfo{"curl (4242)", "curl -s http://[::1]/"})),
        lumacap::ProgramTable::kNone,
        programs.Add(
            std::make_shared<const lumacap::ProgramInfo>(lumacap::ProgramInfo{"user root", {}}))};
    {
      // The braces end the pipeline before the list is saved.
      const lumacap::FilterSettings all;
      lumacap::PacketPipeline pipeline(list, all);
      std::size_t next = 0;
      // The probe returns numbers[next], and `next` is the loop's own counter, so the i-th packet
      // gets the i-th program.
      pipeline.SetProgramProbe([&](const lumacap::FlowView&) { return numbers[next]; });
      for (next = 0; next < numbers.size(); ++next) {
        // Source ports 1000, 1001 and 1002 keep the three datagrams apart.
        const Bytes d = lumacap::fixtures::UdpIpDatagram(static_cast<std::uint16_t>(1000 + next),
                                                         53, lumacap::fixtures::Text("q"));
        pipeline.ProcessPacket(d.data(), d.size(), {1700000000, static_cast<int>(next)});
      }
    }
    const std::string file = Path("programs.pcapng");
    // The programs table is passed in so each packet's program is saved with it.
    QVERIFY(lumacap::SaveCapture(file, list, &programs).ok);

    OpenAndRead(*form_, QString::fromStdString(file));
    auto* model = form_->ListModel();
    QCOMPARE(model->rowCount(), 3);
    const auto shown = [&](int row) {
      return model->index(row, lumacap::PacketListModel::kProgramColumn).data().toString();
    };
    QCOMPARE(shown(0), QStringLiteral("curl (4242)"));
    // The packet saved with kNone shows an empty Program cell.
    QCOMPARE(shown(1), QString());
    QCOMPARE(shown(2), QStringLiteral("user root"));

    const QString again = QPath("again.pcapng");
    // Captured by reference, so the test could change `again` before a later save.
    form_->AskSaveCaptureFileName = [&](const QString&) { return again; };
    BoxAnswerer answerer(QMessageBox::Ok);
    form_->MainMenuSaveCaptureClick();
    QVERIFY(answerer.boxes().empty());
    // tshark prints one frame.comment per frame, with an empty line for a frame that has none.
    QProcess tshark;
    tshark.start(QStringLiteral("/usr/bin/tshark"),
                 {QStringLiteral("-r"), again, QStringLiteral("-T"), QStringLiteral("fields"),
                  QStringLiteral("-e"), QStringLiteral("frame.comment")});
    // Waits up to 60 seconds; when tshark cannot be found the message says how to install it.
    QVERIFY2(tshark.waitForFinished(60000), "install tshark (make deps)");
    QCOMPARE(QString::fromUtf8(tshark.readAllStandardOutput()),
             QStringLiteral("curl (4242)\n\nuser root\n"));
  }

  void saveAndOpenAgainShowsTheSameRows() {
    const std::string file = Path("mix.pcap");
    lumacap::fixtures::WritePcap(file, DLT_EN10MB, 65535, MixedFrames(DLT_EN10MB));
    OpenAndRead(*form_, QString::fromStdString(file));
    // The export before saving, to compare with the file as it reads back.
    const std::string before = ExportOf(*form_, "before.tsv");

    QStringList proposals;
    QString answer = QPath("saved.pcap");
    // Records each name the command proposes and answers with whatever `answer` holds at that
    // moment.
    form_->AskSaveCaptureFileName = [&](const QString& proposed) {
      proposals << proposed;
      return answer;
    };
    StatusLog log(*form_);
    BoxAnswerer answerer(QMessageBox::Ok);
    form_->MainMenuSaveCaptureClick();
    QVERIFY(answerer.boxes().empty());
    QCOMPARE(log.texts, QStringList({"Saving...", "Ready."}));
    // The saved file is read back through the same open command.
    OpenAndRead(*form_, answer);
    QCOMPARE(form_->ListModel()->rowCount(), 5);
    QCOMPARE(QByteArray::fromStdString(ExportOf(*form_, "after.tsv")),
             QByteArray::fromStdString(before));

    // A failure names the file and says why; the next save proposes the
    // name saved last.
    answer = QPath("missing/saved.pcap");
    // The save goes into a folder that does not exist, so it fails.
    form_->MainMenuSaveCaptureClick();
    QCOMPARE(answerer.boxes().size(), size_t(1));
    QCOMPARE(answerer.boxes().front().text, QStringLiteral("Unable to save the capture to ") +
                                                answer + ": No such file or directory.");
    // The first save proposed capture.pcap in the test folder, and the failed one proposed
    // saved.pcap, the last name saved.
    QCOMPARE(proposals, QStringList({QPath("capture.pcap"), QPath("saved.pcap")}));
    QCOMPARE(form_->StatusText(), QStringLiteral("Ready."));
  }

  void theDialogsSetUp() {
    QFileDialog save(form_.get());
    // Passed a name with no extension, which the dialog gets with .pcap added.
    lumacap::SetUpSaveCaptureDialog(save, QPath("typed"));
    QCOMPARE(save.windowTitle(), QStringLiteral("Save capture as"));
    QCOMPARE(save.acceptMode(), QFileDialog::AcceptSave);
    QVERIFY(save.testOption(QFileDialog::DontUseNativeDialog));
    // Overwriting asks first, since DontConfirmOverwrite is off.
    QVERIFY(!save.testOption(QFileDialog::DontConfirmOverwrite));
    QCOMPARE(save.nameFilters(), QStringList{QStringLiteral("pcap capture file (*.pcap)")});
    QCOMPARE(save.selectedFiles(), QStringList{QPath("typed.pcap")});

    QFileDialog open(form_.get());
    // Passed the file opened last; the dialog starts in that file's folder.
    lumacap::SetUpOpenCaptureDialog(open, QPath("earlier.pcapng"));
    QCOMPARE(open.windowTitle(), QStringLiteral("Open capture file"));
    QCOMPARE(open.acceptMode(), QFileDialog::AcceptOpen);
    QCOMPARE(open.fileMode(), QFileDialog::ExistingFile);
    QVERIFY(open.testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(open.nameFilters(),
             QStringList({"Capture files (*.pcap *.pcapng *.cap)", "All files (*)"}));
    // The folder of earlier.pcapng, which is the test folder.
    QCOMPARE(open.directory().absolutePath(), QString::fromStdString(folder_->path()));
  }

  void aDroppedFileIsOpened() {
    const std::string file = Path("dropped.pcap");
    QVERIFY(lumacap::testing::WriteCaptureFile(file, 0, 4));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file))});
    const QPoint at = form_->rect().center();
    // The drag must be accepted first, as a desktop drop would be, before the drop is sent.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(form_.get(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(form_.get(), &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(RunEventsUntil([&] { return form_->ListModel()->rowCount() == 4; }));
    // Waits until the reading thread is gone, so the drops below are not refused for a load still
    // in progress.
    QVERIFY(RunEventsUntil([&] { return !form_->ThreadSniffer; }));
    // A drop on the list or the pane reaches the window too: they take none.
    QVERIFY(!form_->ListViewSniffer->viewport()->acceptDrops());
    QVERIFY(!form_->MemoPacketData->viewport()->acceptDrops());

    // Not while a file is read, nor anything but a local file.
    lumacap::testing::EndlessCaptureFile endless(Path("endless.pcap"), 0, 1);
    // With a load running, the same local file is refused.
    QVERIFY(form_->OpenCaptureFile(QString::fromStdString(endless.path())));
    QDragEnterEvent busy(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(form_.get(), &busy);
    QVERIFY(!busy.isAccepted());
    // Stopped first, so only the URL's scheme can refuse the next drag.
    form_->MainMenuStopClick();
    QMimeData web;
    web.setUrls({QUrl(QStringLiteral("https://example.com/trace.pcap"))});
    QDragEnterEvent remote(at, Qt::CopyAction, &web, Qt::LeftButton, {});
    QApplication::sendEvent(form_.get(), &remote);
    // A URL that is not a local file is refused even when the window is idle.
    QVERIFY(!remote.isAccepted());
  }

  void aFileOnTheCommandLineIsOpenedOnceTheWindowShows() {
    const std::string file = Path("named.pcap");
    QVERIFY(lumacap::testing::WriteCaptureFile(file, 0, 2));
    TFormMain form({QStringLiteral("-NOPROMPTONCLOSE"), QString::fromStdString(file)});
    // Events run, but with the window not yet shown no rows have been read.
    QApplication::processEvents();
    QCOMPARE(form.ListModel()->rowCount(), 0);
    form.show();
    // Shown, the file is read in full and the thread goes.
    QVERIFY(RunEventsUntil([&] { return form.ListModel()->rowCount() == 2; }));
    QVERIFY(RunEventsUntil([&] { return !form.ThreadSniffer; }));
    // A load that reaches the file's end gives the frames read and the rows made.
    QCOMPARE(form.StatusPanelCapture->text(), QStringLiteral("named.pcap: 2 frames read, 2 rows"));
  }
};

QTEST_MAIN(CaptureFileCommandsTest)
#include "capture_file_commands_test.moc"
