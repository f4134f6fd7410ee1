// The packet list's Program column and the payload pane's program line: the
// texts they show for the rows' entries of the window's ProgramTable, the
// repaint of a program named after its row was painted, the header's menu
// that shows and hides the column, and the settings file that keeps that
// choice.

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <vector>

#include "core/packet_pipeline.h"
#include "core/program_table.h"
#include "file_test_support.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"

using lumacap::PacketListModel;
using lumacap::ProgramInfo;
using lumacap::ProgramTable;
using lumacap::TFormMain;
using lumacap::test::ReadAll;
using lumacap::test::TempDir;
using lumacap::test::WriteAll;
using lumacap::testing::DetailOf;
using lumacap::testing::RunEventsUntil;

namespace {

constexpr int kProgram = PacketListModel::kProgramColumn;

std::shared_ptr<const ProgramInfo> Info(const char* text, const char* command_line = "") {
  return std::make_shared<const ProgramInfo>(ProgramInfo{text, command_line});
}

// Stores one UDP datagram per number, serials 0, 1, ..., each row naming
// that entry of the window's programs, as a live capture's probe would; the
// rows then reach the view.
void StoreRows(TFormMain& form, const std::vector<std::uint32_t>& numbers) {
  lumacap::PacketPipeline pipeline(*form.PacketList, form.Filters,
                                   [&form](std::int32_t count) { form.UpdateListView(count); });
  std::uint32_t number = ProgramTable::kNone;
  pipeline.SetProgramProbe([&number](const lumacap::FlowView&) { return number; });
  int serial = form.PacketList->Count();
  for (const std::uint32_t each : numbers) {
    number = each;
    const lumacap::fixtures::Bytes datagram = lumacap::testing::UdpWithSerial(serial++);
    pipeline.ProcessPacket(datagram.data(), datagram.size(), lumacap::CaptureTimeNow());
  }
  form.ListViewSniffer->FlushPendingRows();
}

QString Cell(TFormMain& form, int row, int column) {
  return form.ListModel()->data(form.ListModel()->index(row, column)).toString();
}

void SelectRow(TFormMain& form, int row) {
  form.ListViewSniffer->selectionModel()->select(
      form.ListModel()->index(row, 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Right-clicks the list's header as a user would; the header's menu opens.
QMenu* OpenHeaderMenu(TFormMain& form) {
  QHeaderView* header = form.ListViewSniffer->horizontalHeader();
  const QPoint at(10, header->height() / 2);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
  QApplication::sendEvent(header->viewport(), &click);
  QMenu* menu = form.ListViewSniffer->HeaderMenu();
  return menu->isVisible() ? menu : nullptr;
}

QAction* ProgramItem(QMenu* menu) {
  for (QAction* item : menu->actions()) {
    if (item->text() == QStringLiteral("Program")) return item;
  }
  return nullptr;
}

// The Program column as a user sees it: "shown" or "hidden", when the
// header menu's mark agrees.
QString ColumnState(TFormMain& form) {
  const bool shown = !form.ListViewSniffer->isColumnHidden(kProgram);
  if (ProgramItem(form.ListViewSniffer->HeaderMenu())->isChecked() != shown) {
    return QStringLiteral("the menu's mark disagrees");
  }
  return shown ? QStringLiteral("shown") : QStringLiteral("hidden");
}

const QString kShown = QStringLiteral("shown");
const QString kHidden = QStringLiteral("hidden");

}  // namespace

class ProgramColumnTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;
  std::string SettingsFile() const { return *folder_ / "lumacap.ini"; }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    lumacap::testing::KeepSettingsIn(folder_->path(), *folder_ / "config");
  }

  void cleanup() { folder_.reset(); }

  void programColumnShowsEachRowsProgramBeforeInfo() {
    TFormMain form({});
    ProgramTable& programs = form.Programs();
    const std::uint32_t curl = programs.Add(Info("curl (4242)", "curl -s http://[::1]:8080/"));
    const std::uint32_t user = programs.Add(Info("user root"));
    const std::uint32_t nobody = programs.Add(nullptr);
    const std::uint32_t unknown = programs.Open();
    // A cut name ends in an ellipsis: UTF-8, not Latin-1.
    const std::uint32_t cut = programs.Add(Info("caf\xC3\xA9-long-name\xE2\x80\xA6 (7)"));
    // A text from a file may hold a line break: it stays one line.
    const std::uint32_t odd = programs.Add(Info("two\nlines (8)"));
    StoreRows(form, {curl, user, nobody, unknown, ProgramTable::kNone, cut, odd});
    QCOMPARE(form.ListModel()->rowCount(), 7);

    const QAbstractItemModel* model = form.ListViewSniffer->model();
    QCOMPARE(model->columnCount(), 7);
    QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("Program"));
    QCOMPARE(model->headerData(6, Qt::Horizontal).toString(), QStringLiteral("Info"));
    const QStringList expected = {
        "curl (4242)",    "user root", "", "", "", QStringLiteral("caf\u00E9-long-name\u2026 (7)"),
        "two<A>lines (8)"};
    for (int row = 0; row < 7; ++row) {
      QCOMPARE(Cell(form, row, 5), expected[row]);
      // The engine's columns around it are as before.
      QCOMPARE(Cell(form, row, 4), QStringLiteral("UDP"));
      QVERIFY(Cell(form, row, 6).startsWith(QStringLiteral("40000 > 53")));
    }

    // A program named after its row was painted: while programs are being
    // named, the Program cells on screen (and only they) are repainted.
    form.resize(900, 500);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy repainted(form.ListModel(), &QAbstractItemModel::dataChanged);
    programs.Set(unknown, Info("late (99)"));
    form.ListViewSniffer->SetFollowingPrograms(true);
    QVERIFY(RunEventsUntil([&] { return !repainted.isEmpty(); }));
    const auto covers = [](const QList<QVariant>& change, int row) {
      const auto first = change[0].value<QModelIndex>();
      const auto last = change[1].value<QModelIndex>();
      return first.column() == kProgram && last.column() == kProgram && first.row() <= row &&
             row <= last.row();
    };
    QVERIFY(covers(repainted.first(), 3));
    QCOMPARE(Cell(form, 3, 5), QStringLiteral("late (99)"));
    // Off, once more at once, then no more.
    form.ListViewSniffer->SetFollowingPrograms(false);
    const qsizetype after_stop = repainted.size();
    QTest::qWait(3 * lumacap::PacketListView::kProgramRefreshMilliseconds);
    QCOMPARE(repainted.size(), after_stop);
    for (const QList<QVariant>& change : repainted) QVERIFY(covers(change, 0));
  }

  void paneNamesTheSelectedRowsProgram() {
    TFormMain form({});
    ProgramTable& programs = form.Programs();
    const struct {
      std::shared_ptr<const ProgramInfo> info;
      QString line;  // the pane's first line; empty: none
    } rows[] = {
        {Info("curl (4242)", "curl -s http://[::1]:8080/"),
         "Program: curl (4242), command line: curl -s http://[::1]:8080/"},
        {Info("user root"), "Program: user root"},
        {Info("kernel"), "Program: kernel"},
        {nullptr, ""},  // nobody's
        {Info("caf\xC3\xA9 (7)", "caf\xC3\xA9 --x"),
         QStringLiteral("Program: caf\u00E9 (7), command line: caf\u00E9 --x")},
        {Info("a\rb (9)", "x\ny"), "Program: a<D>b (9), command line: x<A>y"},
    };
    std::vector<std::uint32_t> numbers;
    for (const auto& row : rows) numbers.push_back(programs.Add(row.info));
    numbers.push_back(programs.Open());  // not known yet
    numbers.push_back(ProgramTable::kNone);
    StoreRows(form, numbers);

    for (int row = 0; row < static_cast<int>(numbers.size()); ++row) {
      SelectRow(form, row);
      const QString line = row < static_cast<int>(std::size(rows)) ? rows[row].line : QString();
      const QString expected = line.isEmpty() ? DetailOf(row) : line + "\n" + DetailOf(row);
      QCOMPARE(form.MemoPacketData->toPlainText(), expected);
    }

    // Named while its row is selected: the pane follows.
    const int late = static_cast<int>(std::size(rows));
    SelectRow(form, late);
    QCOMPARE(form.MemoPacketData->toPlainText(), DetailOf(late));
    programs.Set(numbers[late], Info("late (5)"));
    form.ListViewSniffer->SetFollowingPrograms(true);
    QVERIFY(RunEventsUntil([&] {
      return form.MemoPacketData->toPlainText() == "Program: late (5)\n" + DetailOf(late);
    }));
    form.ListViewSniffer->SetFollowingPrograms(false);
  }

  void headerMenuHidesAndShowsTheColumnAndTheFileKeepsIt() {
    {
      TFormMain form({QStringLiteral("-NoPromptOnClose")});
      form.show();
      QVERIFY(QTest::qWaitForWindowExposed(&form));
      StoreRows(form, {form.Programs().Add(Info("curl (1)"))});
      QCOMPARE(ColumnState(form), kShown);

      QMenu* menu = OpenHeaderMenu(form);
      QVERIFY(menu != nullptr);
      QAction* item = ProgramItem(menu);
      QVERIFY(item != nullptr && item->isCheckable() && item->isChecked());
      item->trigger();
      menu->hide();
      QCOMPARE(ColumnState(form), kHidden);
      // The other columns keep their places; Info still takes the rest.
      QHeaderView* header = form.ListViewSniffer->horizontalHeader();
      QCOMPARE(header->count(), 7);
      QVERIFY(header->stretchLastSection());
      QCOMPARE(header->sectionViewportPosition(6),
               header->sectionViewportPosition(4) + header->sectionSize(4));
      // Rows cleared and stored anew leave it hidden.
      form.MainMenuClearClick();
      StoreRows(form, {ProgramTable::kNone});
      QCOMPARE(ColumnState(form), kHidden);

      // And back.
      menu = OpenHeaderMenu(form);
      QVERIFY(menu != nullptr);
      QVERIFY(!ProgramItem(menu)->isChecked());
      ProgramItem(menu)->trigger();
      menu->hide();
      QCOMPARE(ColumnState(form), kShown);
      QVERIFY(form.ListViewSniffer->columnWidth(kProgram) >= 130);
      // Hidden when the window closes: the file says so.
      menu = OpenHeaderMenu(form);
      QVERIFY(menu != nullptr);
      ProgramItem(menu)->trigger();
      menu->hide();
      QVERIFY(form.close());
    }
    const std::string saved = ReadAll(SettingsFile());
    QVERIFY2(saved.find("CaptureFilter=\nProgramColumn=0\n") != std::string::npos, saved.c_str());
    TFormMain next({QStringLiteral("-NoPromptOnClose")});
    QCOMPARE(ColumnState(next), kHidden);
  }

  void settingsFileChoosesWhetherTheColumnShows_data() {
    QTest::addColumn<QByteArray>("file");  // empty: no file
    QTest::addColumn<bool>("shown");
    QTest::newRow("no file") << QByteArray() << true;
    QTest::newRow("an older file without the key")
        << QByteArray("[GLOBAL]\nAutoscroll=0\n") << true;
    QTest::newRow("0") << QByteArray("[GLOBAL]\nProgramColumn=0\n") << false;
    QTest::newRow("1") << QByteArray("[GLOBAL]\nProgramColumn=1\n") << true;
  }

  void settingsFileChoosesWhetherTheColumnShows() {
    QFETCH(QByteArray, file);
    QFETCH(bool, shown);
    if (!file.isEmpty()) WriteAll(SettingsFile(), file.toStdString());
    {
      TFormMain form({QStringLiteral("-NoPromptOnClose")});
      QCOMPARE(ColumnState(form), shown ? kShown : kHidden);
      QVERIFY(form.close());
    }
    // Written back as it was read.
    const std::string saved = ReadAll(SettingsFile());
    const std::string line = shown ? "ProgramColumn=1\n" : "ProgramColumn=0\n";
    QVERIFY2(saved.find(line) != std::string::npos, saved.c_str());
  }

  void onlyALiveCaptureLooksProgramsUp() {
    // A capture file's rows bring their programs; reading one, by Open or
    // by Start with a file as the source, starts no look-up.
    TFormMain form({});
    {
      lumacap::testing::EndlessCaptureFile endless(*folder_ / "opened.pcap", 0, 2);
      QVERIFY(endless.ok());
      QVERIFY(lumacap::testing::OpenCapture(form, QString::fromStdString(endless.path())));
      QVERIFY(RunEventsUntil([&] { return form.ListModel()->rowCount() == 2; }));
      QVERIFY(form.ThreadSniffer && !form.NamingPrograms());
      endless.Close();
      form.MainMenuStopClick();
    }
    lumacap::testing::EndlessCaptureFile endless(*folder_ / "started.pcap", 0, 2);
    QVERIFY(endless.ok());
    form.CaptureOptions.file = endless.path();
    QVERIFY(lumacap::testing::StartCapture(form));
    QVERIFY(form.ThreadSniffer && !form.NamingPrograms());
    endless.Close();
    form.MainMenuStopClick();
  }
};

QTEST_MAIN(ProgramColumnTest)
#include "program_column_test.moc"
