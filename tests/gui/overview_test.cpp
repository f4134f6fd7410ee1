// Statistics > Overview and the host names, run on a small capture file of
// three conversations over UDP and TCP with one DNS answer that names one
// of their ends: the tables' counts, the name in the tables and in the
// list, the export that keeps addresses, a conversation's rows selected by
// a double-click, Copy and Save as CSV, updates that keep the user's sort
// and selection, the View menu's settings and Clear.

#include <sys/mount.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>
#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/names/host_names.h"
#include "core/stats/stats_rows.h"
#include "file_test_support.h"
#include "gui/form_main.h"
#include "gui/overview/conversation_model.h"
#include "gui/overview/endpoint_model.h"
#include "gui/overview/overview_window.h"
#include "gui/overview/stats_sort_proxy.h"
#include "gui/overview/stats_table_panel.h"
#include "gui/overview/traffic_chart.h"
#include "gui/packet_list_model.h"
#include "gui_test_support.h"
#include "support/dns_test_server.h"

using lumacap::ConversationModel;
using lumacap::EndpointModel;
using lumacap::OverviewWindow;
using lumacap::StatsTablePanel;
using lumacap::TFormMain;
using lumacap::fixtures::Bytes;
using lumacap::test::ReadAll;
using lumacap::test::TempDir;
using lumacap::testing::RunEventsUntil;

namespace {

// The name the DNS answer gives 10.0.0.80; a comma and quotes, which CSV
// must quote.
const char kName[] = "web,\"1\".example";
const QString kShownName = QString::fromUtf8(kName);

// Six datagrams, one a second from 1700000000 on; 10.0.0.1, the first
// source, is this host.
std::vector<Bytes> FixtureDatagrams() {
  namespace f = lumacap::fixtures;
  const auto udp = [](const char* from, std::uint16_t sport, const char* to, std::uint16_t dport,
                      const Bytes& payload) {
    return f::UdpIpDatagram(sport, dport, payload, {.source = from, .destination = to});
  };
  const auto tcp = [](const char* from, std::uint16_t sport, const char* to, std::uint16_t dport,
                      std::size_t payload) {
    return f::TcpDatagram({.source_port = sport, .destination_port = dport}, f::Pattern(payload),
                          {.source = from, .destination = to});
  };
  return {
      udp("10.0.0.1", 40000, "10.0.0.53", 53, f::Pattern(12)),
      udp("10.0.0.53", 53, "10.0.0.1", 40000, f::DnsAnswerMessage(kName, "10.0.0.80")),
      tcp("10.0.0.1", 50000, "10.0.0.80", 80, 0),   // 40 bytes
      tcp("10.0.0.80", 80, "10.0.0.1", 50000, 0),   // 40 bytes
      tcp("10.0.0.1", 50000, "10.0.0.80", 80, 10),  // 50 bytes
      udp("10.0.0.1", 40001, "10.0.0.99", 123, f::Pattern(48)),
  };
}

QString Cell(const StatsTablePanel* panel, int row, int column) {
  return panel->Proxy()->index(row, column).data().toString();
}

// Each shown row's cells in `columns`, joined by blanks, sorted.
QStringList Rows(const StatsTablePanel* panel, std::initializer_list<int> columns) {
  QStringList rows;
  for (int row = 0; row < panel->Proxy()->rowCount(); ++row) {
    QStringList cells;
    for (const int column : columns) cells << Cell(panel, row, column);
    rows << cells.join(QLatin1Char(' '));
  }
  rows.sort();
  return rows;
}

// The shown row whose cell in `column` is `text`, or -1.
int RowWith(const StatsTablePanel* panel, int column, const QString& text) {
  for (int row = 0; row < panel->Proxy()->rowCount(); ++row) {
    if (Cell(panel, row, column) == text) return row;
  }
  return -1;
}

// The list's Source and Destination cells, one "source > destination" per
// row.
QStringList AddressCells(TFormMain& form) {
  QStringList rows;
  const QAbstractItemModel* model = form.ListModel();
  for (int row = 0; row < model->rowCount(); ++row) {
    rows << model->index(row, 1).data().toString() + " > " + model->index(row, 2).data().toString();
  }
  return rows;
}

// A double-click on the row as the mouse makes it: the first click's press
// and release, then the second press, which comes as the double-click.
void DoubleClick(QTableView* view, int row) {
  const QPoint at = view->visualRect(view->model()->index(row, 0)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
}

QList<int> SelectedListRows(TFormMain& form) {
  QList<int> rows;
  for (const QModelIndex& index : form.ListViewSniffer->selectionModel()->selectedRows()) {
    rows << index.row();
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

lumacap::Conversation Conversation(int host, std::uint64_t datagrams) {
  lumacap::Conversation c;
  c.key.a = {10, 0, 0, 1};
  c.key.b = {10, 0, 0, static_cast<std::uint8_t>(host)};
  c.key.port_a = static_cast<std::uint16_t>(1000 + host);
  c.key.port_b = 53;
  c.key.protocol = 17;
  c.key.has_ports = 1;
  c.a_to_b = {datagrams, datagrams * 100};
  return c;
}

}  // namespace

class OverviewTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> folder_;

  std::string Path(const std::string& name) const { return *folder_ / name; }

  // Reads the fixture into the window, takes its DNS answer into the names
  // and opens the overview on it.
  OverviewWindow* OpenFixture(TFormMain& form) {
    const std::string file = Path("fixture.pcap");
    if (!lumacap::testing::WriteCaptureFile(file, FixtureDatagrams())) return nullptr;
    if (!lumacap::testing::OpenCapture(form, QString::fromStdString(file))) return nullptr;
    if (!RunEventsUntil([&] { return !form.LoadingFile(); })) return nullptr;
    form.LearnHostNames();
    form.MainMenuOverview->trigger();
    OverviewWindow* overview = form.Overview();
    if (overview == nullptr || !QTest::qWaitForWindowExposed(overview)) return nullptr;
    return overview;
  }

 private slots:
  void initTestCase() { QApplication::setQuitOnLastWindowClosed(false); }

  void init() {
    folder_ = std::make_unique<TempDir>();
    QVERIFY(!folder_->path().empty());
    lumacap::testing::KeepSettingsIn(folder_->path(), *folder_ / "config");
  }

  void cleanup() { folder_.reset(); }

  void tablesCountTheFileAndTheListShowsItsNames() {
    TFormMain form({});
    OverviewWindow* overview = OpenFixture(form);
    QVERIFY(overview != nullptr);

    const StatsTablePanel* conversations = overview->ConversationsPanel();
    QCOMPARE(Rows(conversations, {0, 2, 3, 5, 6, 7}),
             QStringList({"10.0.0.1 40000 10.0.0.53 53 UDP 2", "10.0.0.1 40001 10.0.0.99 123 UDP 1",
                          "10.0.0.1 50000 10.0.0.80 80 TCP 3"}));
    const StatsTablePanel* endpoints = overview->EndpointsPanel();
    QCOMPARE(Rows(endpoints, {0, 2, 4, 6}), QStringList({"10.0.0.1 6 4 2", "10.0.0.53 2 1 1",
                                                         "10.0.0.80 3 1 2", "10.0.0.99 1 0 1"}));
    // The answer names 10.0.0.80, and nothing else.
    QCOMPARE(Rows(endpoints, {0, 1}),
             QStringList({"10.0.0.1 ", "10.0.0.53 ", "10.0.0.80 " + kShownName, "10.0.0.99 "}));
    QCOMPARE(Cell(conversations, RowWith(conversations, 6, "TCP"), ConversationModel::kNameB),
             kShownName);
    QVERIFY(overview->Summary()->text().contains(QStringLiteral("6 datagrams")));
    // The chart has the file's seconds, drawn in either measure.
    QCOMPARE(overview->Chart()->Peak(), std::uint64_t{1});
    overview->MeasureBox()->setCurrentIndex(1);
    QCOMPARE(overview->Chart()->Peak(), std::uint64_t{77});  // the DNS answer, alone in its second
    QVERIFY(!overview->Chart()->grab().isNull());

    // The list shows addresses until names are asked for, then the name
    // where one is known, the address as its tool tip.
    const QStringList addresses = {"10.0.0.1 > 10.0.0.53", "10.0.0.53 > 10.0.0.1",
                                   "10.0.0.1 > 10.0.0.80", "10.0.0.80 > 10.0.0.1",
                                   "10.0.0.1 > 10.0.0.80", "10.0.0.1 > 10.0.0.99"};
    QCOMPARE(AddressCells(form), addresses);
    form.MainMenuShowNames->trigger();
    QStringList named = addresses;
    for (QString& row : named) row.replace(QStringLiteral("10.0.0.80"), kShownName);
    QCOMPARE(AddressCells(form), named);
    QCOMPARE(form.ListModel()->index(3, 1).data(Qt::ToolTipRole).toString(),
             QStringLiteral("10.0.0.80"));

    // The export keeps the addresses.
    const std::string exported = Path("rows.tsv");
    form.AskExportFileName = [&](const QString&) { return QString::fromStdString(exported); };
    form.MainMenuExportClick();
    const QStringList lines =
        QString::fromStdString(ReadAll(exported)).split(QStringLiteral("\r\n"));
    QVERIFY(lines.size() > 6);
    for (int row = 0; row < 6; ++row) {
      const QStringList cells = lines[row + 1].split(QLatin1Char('\t'));
      QCOMPARE(cells[1] + " > " + cells[2], addresses[row]);
    }
  }

  void doubleClickCopyAndSaveAsCsv() {
    TFormMain form({});
    OverviewWindow* overview = OpenFixture(form);
    QVERIFY(overview != nullptr);
    StatsTablePanel* conversations = overview->ConversationsPanel();
    QTableView* view = conversations->View();
    const int tcp = RowWith(conversations, ConversationModel::kProtocol, QStringLiteral("TCP"));
    QVERIFY(tcp >= 0);

    // A double-click selects exactly the conversation's rows in the list,
    // both ways, and leaves the store as it was.
    DoubleClick(view, tcp);
    QCOMPARE(SelectedListRows(form), QList<int>({2, 3, 4}));
    QCOMPARE(form.ListModel()->rowCount(), 6);
    const int udp = RowWith(conversations, ConversationModel::kPortB, QStringLiteral("53"));
    DoubleClick(view, udp);
    QCOMPARE(SelectedListRows(form), QList<int>({0, 1}));

    // Copy: the selected row with the header, tab-separated; without a
    // selection every row shown.
    view->selectRow(tcp);
    conversations->CopyButton()->click();
    QStringList header;
    for (const std::string& each : lumacap::ConversationHeaders()) {
      header << QString::fromStdString(each);
    }
    const QString first_seen =
        QDateTime::fromSecsSinceEpoch(1700000002).toString(QStringLiteral("H:mm:ss.zzz"));
    QCOMPARE(QApplication::clipboard()->text(),
             header.join(QLatin1Char('\t')) + "\n" + "10.0.0.1\t\t50000\t10.0.0.80\t" + kShownName +
                 "\t80\tTCP\t3\t130\t2\t90\t1\t40\t" + first_seen + "\t2.000\t\n");
    view->clearSelection();
    conversations->CopyButton()->click();
    QCOMPARE(QApplication::clipboard()->text().count(QLatin1Char('\n')), 4);

    // Save as CSV: the rows the filter shows, the name quoted.
    StatsTablePanel* endpoints = overview->EndpointsPanel();
    endpoints->FilterBox()->setText(QStringLiteral("EXAMPLE"));
    QCOMPARE(endpoints->Proxy()->rowCount(), 1);
    QCOMPARE(endpoints->CountLabel()->text(), QStringLiteral("1 of 4 rows"));
    const std::string csv = Path("endpoints.csv");
    endpoints->AskCsvFileName = [&](const QString&) { return QString::fromStdString(csv); };
    endpoints->SaveButton()->click();
    QCOMPARE(ReadAll(csv),
             std::string("Address,Host name,Datagrams,Bytes,Datagrams sent,Bytes sent,"
                         "Datagrams received,Bytes received\r\n"
                         "10.0.0.80,\"web,\"\"1\"\".example\",3,130,1,40,2,90\r\n"));

    // A file that cannot be written is explained, and nothing is left.
    const std::string nowhere = Path("missing/endpoints.csv");
    endpoints->AskCsvFileName = [&](const QString&) { return QString::fromStdString(nowhere); };
    lumacap::testing::BoxAnswerer answerer(QMessageBox::Ok);
    endpoints->SaveButton()->click();
    QCOMPARE(answerer.boxes().size(), std::size_t{1});
    QVERIFY2(answerer.boxes()[0].text.contains(QString::fromStdString(nowhere)) &&
                 answerer.boxes()[0].text.contains(QStringLiteral("Choose another")),
             qPrintable(answerer.boxes()[0].text));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(nowhere)));
  }

  void updatesKeepTheSortTheSelectionAndTheFoldedLineLast() {
    lumacap::HostNames names;
    ConversationModel model(&names, nullptr, nullptr);
    StatsTablePanel panel(&model, ConversationModel::kFirstNumber, QStringLiteral("c.csv"));
    panel.resize(800, 400);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const auto shown = [&] {
      QStringList counts;
      for (int row = 0; row < panel.Proxy()->rowCount(); ++row) {
        counts << Cell(&panel, row, ConversationModel::kFirstNumber);
      }
      return counts.join(QLatin1Char(' '));
    };
    const auto selected = [&] {
      const QModelIndexList rows = panel.View()->selectionModel()->selectedRows(3);
      return rows.size() == 1 ? rows[0].data().toString() : QStringLiteral("none");
    };

    lumacap::TrafficSnapshot snapshot;
    snapshot.conversations = {Conversation(2, 2), Conversation(10, 10), Conversation(9, 9)};
    snapshot.folded_conversations = 5;
    snapshot.other.a_to_b = {1000, 100000};
    model.Update(snapshot);
    // Counts sort as numbers; the folded line stays last either way.
    panel.View()->sortByColumn(ConversationModel::kFirstNumber, Qt::AscendingOrder);
    QCOMPARE(shown(), QStringLiteral("2 9 10 1000"));
    panel.View()->sortByColumn(ConversationModel::kFirstNumber, Qt::DescendingOrder);
    QCOMPARE(shown(), QStringLiteral("10 9 2 1000"));
    QCOMPARE(Cell(&panel, 3, 0), QStringLiteral("other (5 conversations)"));

    // Counts that change move their row, and the selection goes with it;
    // a conversation gone and one new change only their rows.
    panel.View()->selectRow(1);
    QCOMPARE(selected(), QStringLiteral("10.0.0.9"));
    snapshot.conversations = {Conversation(10, 10), Conversation(9, 20), Conversation(3, 1)};
    model.Update(snapshot);
    QCOMPARE(shown(), QStringLiteral("20 10 1 1000"));
    QCOMPARE(selected(), QStringLiteral("10.0.0.9"));
    QCOMPARE(resets.size(), 0);

    // Many rows gone at once (a fold) reset the model; the selection stays.
    snapshot.conversations.clear();
    for (int host = 20; host < 80; ++host) snapshot.conversations.push_back(Conversation(host, 1));
    snapshot.conversations.push_back(Conversation(9, 20));
    model.Update(snapshot);
    QCOMPARE(selected(), QStringLiteral("10.0.0.9"));
    for (auto at = snapshot.conversations.begin(); at != snapshot.conversations.end() - 1;) {
      at = snapshot.conversations.erase(at) + 1;  // every other one goes
    }
    model.Update(snapshot);
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.rowCount(), 32);
    QCOMPARE(selected(), QStringLiteral("10.0.0.9"));
  }

  void viewSettingsNamesAskedAndClear() {
    {
      TFormMain form({QStringLiteral("-NoPromptOnClose")});
      QVERIFY(form.MainMenuResolveNames->isChecked());
      QVERIFY(!form.MainMenuShowNames->isChecked());
      // Each address on screen without a name is asked for once, while
      // Resolve host names is on.
      QStringList asked;
      form.AskHostName = [&](const lumacap::IpAddress& address) {
        asked << QString::fromStdString(lumacap::IpAddressText(address));
      };
      OverviewWindow* overview = OpenFixture(form);
      QVERIFY(overview != nullptr);
      overview->Tabs()->setCurrentWidget(overview->EndpointsPanel());
      overview->Refresh();
      overview->Refresh();
      asked.sort();
      QCOMPARE(asked, QStringList({"10.0.0.1", "10.0.0.53", "10.0.0.99"}));
      form.MainMenuResolveNames->trigger();
      form.Names().Clear();
      asked.clear();
      overview->Refresh();
      QCOMPARE(asked, QStringList());

      form.MainMenuShowNames->trigger();
      // Clear empties the overview, as it does the list.
      form.MainMenuClearClick();
      QCOMPARE(overview->Conversations()->rowCount(), 0);
      QCOMPARE(overview->Endpoints()->rowCount(), 0);
      QCOMPARE(overview->Chart()->Peak(), std::uint64_t{0});
      QVERIFY(overview->Summary()->text().contains(QStringLiteral("0 datagrams")));
      QVERIFY(form.close());
    }
    const std::string saved = ReadAll(*folder_ / "lumacap.ini");
    QVERIFY2(saved.find("ResolveHostNames=0\nShowHostNames=1\n") != std::string::npos,
             saved.c_str());
    TFormMain next({QStringLiteral("-NoPromptOnClose")});
    QVERIFY(!next.MainMenuResolveNames->isChecked());
    QVERIFY(next.MainMenuShowNames->isChecked());
    QVERIFY(next.ListModel()->ShowHostNames());
  }

  // With Resolve host names on, the window's own reverse look-ups name the
  // ends that no captured answer named, through the system's resolver: here
  // a DNS server of the test's, which /etc/resolv.conf names in a mount
  // namespace of this process's own (the test already runs in a network
  // namespace of its own).
  void reverseLookUpsNameTheEndsNoAnswerNamed() {
    QCOMPARE(::unshare(CLONE_NEWNS), 0);
    QCOMPARE(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    const std::string conf = Path("resolv.conf");
    std::ofstream(conf) << "nameserver 127.0.0.1\n";
    QCOMPARE(::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0);
    struct Unmount {
      ~Unmount() { ::umount2("/etc/resolv.conf", MNT_DETACH); }
    } unmount;
    lumacap::fixtures::DnsTestServer server(53);
    QVERIFY2(server.Problem().empty(), server.Problem().c_str());
    server.AddPtr(lumacap::fixtures::DnsTestServer::PtrName("10.0.0.99"), "ntp.example");
    server.AddPtr(lumacap::fixtures::DnsTestServer::PtrName("10.0.0.80"), "provider.example");

    TFormMain form({QStringLiteral("-NoPromptOnClose")});
    form.MainMenuShowNames->trigger();
    OverviewWindow* overview = OpenFixture(form);
    QVERIFY(overview != nullptr);
    StatsTablePanel* ends = overview->EndpointsPanel();
    overview->Tabs()->setCurrentWidget(ends);
    const auto name_of = [&](const char* address) {
      const int row = RowWith(ends, 0, QString::fromLatin1(address));
      return row < 0 ? QString() : Cell(ends, row, 1);
    };
    QVERIFY(RunEventsUntil([&] {
      overview->Refresh();
      return name_of("10.0.0.99") == QStringLiteral("ntp.example");
    }));
    // The captured answer's name stays; an address the server does not
    // know stays without one.
    QCOMPARE(name_of("10.0.0.80"), kShownName);
    QCOMPARE(name_of("10.0.0.53"), QString());
    QVERIFY(AddressCells(form).contains(QStringLiteral("10.0.0.1 > ntp.example")));
    QVERIFY(form.close());
  }
};

QTEST_MAIN(OverviewTest)
#include "overview_test.moc"
