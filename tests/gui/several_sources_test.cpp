// Several capture sources in one list, in the desktop program: choosing
// them (Interface > Several sources...), a capture of this host's lo and of
// lo on the "far" host, an OpenSSH server of the test's own on 127.0.0.1 in
// the test's network namespace, whose rows name their source in the Capture
// source column, and the status panel naming both sources.

#include <sched.h>
#include <stdlib.h>

#include <QAction>
#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>

#include "built_helper.h"
#include "capture/remote_command.h"
#include "gui/form_main.h"
#include "gui/packet_list_model.h"
#include "gui/several_sources_dialog.h"
#include "gui_test_support.h"
#include "loopback_traffic.h"
#include "ssh_server.h"

using lumacap::PacketListModel;
using lumacap::TFormMain;

namespace {

bool g_isolated = false;

lumacap::RemoteHostEntry Entry(const std::string& host, std::uint16_t port,
                               const std::string& command = {}) {
  lumacap::RemoteHostEntry entry;
  entry.Host = host;
  entry.Port = port;
  entry.Interface = "lo";
  entry.Command = command;
  return entry;
}

QString Cell(TFormMain& form, int row, int column) {
  return form.ListModel()->data(form.ListModel()->index(row, column)).toString();
}

QStringList CheckedItems(TFormMain& form) {
  QStringList checked;
  for (QAction* item : form.MainMenuInterface->actions()) {
    if (item->isChecked()) checked << item->text();
  }
  return checked;
}

// Answers the Several sources dialog once it shows: checks the rows given,
// and takes OK.
class SourcesAnswerer : public QObject {
 public:
  explicit SourcesAnswerer(QList<int> rows) : rows_(std::move(rows)) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* dialog =
          qobject_cast<lumacap::SeveralSourcesDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      timer_.stop();
      for (int row = 0; row < dialog->ListSources->count(); ++row) {
        dialog->ListSources->item(row)->setCheckState(rows_.contains(row) ? Qt::Checked
                                                                          : Qt::Unchecked);
      }
      answered_ = true;
      dialog->BitBtnOK->click();
    });
    timer_.start();
  }
  bool answered() const { return answered_; }

 private:
  QList<int> rows_;
  QTimer timer_;
  bool answered_ = false;
};

}  // namespace

class SeveralSourcesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QApplication::setQuitOnLastWindowClosed(false);
    if (!g_isolated) return;
    server_ = std::make_unique<lumacap::test::SshServer>();
    lumacap::testing::KeepSettingsIn(folder_.path().toStdString());
  }
  void init() {
    if (!g_isolated) QSKIP("needs a private network namespace (run as root)");
    QCOMPARE(QString::fromStdString(server_->Problem()), QString());
    ::setenv(lumacap::kSshProgramVariable, server_->Wrapper().c_str(), 1);
  }

  void theDialogOffersEverySourceAndTheMenuShowsTheChoice() {
    TFormMain form({});
    // Newest first; a host the capture would refuse is not offered.
    form.RemoteHosts = {Entry("web1", 2222, "capture --quiet"), Entry("-bad", 0),
                        Entry("127.0.0.1", 22)};
    const std::vector<lumacap::SourceOffer> offers = form.SourceOffers();
    {
      lumacap::SeveralSourcesDialog dialog(offers, form.ChosenSources());
      QListWidget* list = dialog.ListSources;
      // This namespace's only interface, then the remembered hosts.
      QCOMPARE(list->count(), 3);
      QVERIFY2(list->item(0)->text().startsWith(QStringLiteral("lo (127.0.0.1")),
               qPrintable(list->item(0)->text()));
      QCOMPARE(list->item(1)->text(), QStringLiteral("Remote: web1:lo (over ssh)"));
      QCOMPARE(list->item(2)->text(), QStringLiteral("Remote: 127.0.0.1:lo (over ssh)"));
      // Automatic is chosen: nothing is checked, and OK waits for a check.
      QVERIFY(!dialog.BitBtnOK->isEnabled());
      list->item(2)->setCheckState(Qt::Checked);
      QVERIFY(dialog.BitBtnOK->isEnabled());
      list->item(0)->setCheckState(Qt::Checked);
      list->item(2)->setCheckState(Qt::Unchecked);
      QVERIFY(dialog.BitBtnOK->isEnabled());
      list->item(0)->setCheckState(Qt::Unchecked);
      QVERIFY(!dialog.BitBtnOK->isEnabled());
      // The list's order, whatever the order of the checks.
      list->item(2)->setCheckState(Qt::Checked);
      list->item(0)->setCheckState(Qt::Checked);
      const std::vector<lumacap::SourceOffer> chosen = dialog.Chosen();
      QCOMPARE(chosen.size(), 2u);
      QCOMPARE(chosen[0].interface, std::string("lo"));
      QCOMPARE(chosen[1].interface, offers[2].interface);
    }

    // Through the menu: all three sources; each remote one keeps its own
    // remote command.
    form.RebuildInterfaceMenu();
    {
      SourcesAnswerer answerer({0, 1, 2});
      form.MainMenuSeveralSources->trigger();
      QVERIFY(lumacap::testing::RunEventsUntil([&] { return form.SeveralSources.size() == 3; }));
    }
    QCOMPARE(form.CaptureOptions.interface, std::string("lo"));
    QCOMPARE(form.CaptureOptions.remote.command, std::vector<std::string>{});
    QCOMPARE(form.CaptureOptions.more_sources.size(), 2u);
    QCOMPARE(form.CaptureOptions.more_sources[0].interface, std::string("ssh://web1:2222/lo"));
    QCOMPARE(form.CaptureOptions.more_sources[0].remote.command,
             (std::vector<std::string>{"capture", "--quiet"}));
    QCOMPARE(form.CaptureOptions.more_sources[1].interface, std::string("ssh://127.0.0.1:22/lo"));
    QCOMPARE(form.CaptureOptions.more_sources[1].remote.command, std::vector<std::string>{});
    // Every chosen source is checked in the menu, and still after a Start
    // that failed: web1 cannot be reached here, and the message names it.
    form.RebuildInterfaceMenu();
    QCOMPARE(CheckedItems(form).size(), 3);
    QVERIFY(!CheckedItems(form).contains(QStringLiteral("&Automatic")));
    QVERIFY(CheckedItems(form).contains(QStringLiteral("Remote: web1:lo (over ssh)")));
    QVERIFY(form.StatusPanelCapture->text().startsWith(
        QStringLiteral("lo, web1:lo, 127.0.0.1:lo: 0 rows")));
    {
      lumacap::testing::BoxAnswerer boxes(QMessageBox::Ok);
      QVERIFY(!lumacap::testing::StartCapture(form));
      QTRY_VERIFY_WITH_TIMEOUT(!boxes.boxes().empty(), 15000);
      const QString text = boxes.boxes()[0].text;
      QVERIFY2(text.startsWith(QStringLiteral("Cannot start the sniffer!\n")), qPrintable(text));
      QVERIFY2(text.contains(QStringLiteral("web1: ")), qPrintable(text));
    }
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    form.RebuildInterfaceMenu();
    QCOMPARE(CheckedItems(form).size(), 3);

    // One click on an item, even a checked one, goes back to that source
    // alone.
    QAction* web1 = nullptr;
    for (QAction* item : form.MainMenuInterface->actions()) {
      if (item->text() == QStringLiteral("Remote: web1:lo (over ssh)")) web1 = item;
    }
    QVERIFY(web1 != nullptr);
    web1->trigger();
    QCOMPARE(CheckedItems(form), QStringList{QStringLiteral("Remote: web1:lo (over ssh)")});
    QVERIFY(form.InterfaceGroup->isExclusive());
    QVERIFY(form.SeveralSources.empty());
    QVERIFY(form.CaptureOptions.more_sources.empty());
    QCOMPARE(form.CaptureOptions.interface, std::string("ssh://web1:2222/lo"));
    QCOMPARE(form.CaptureOptions.remote.command, (std::vector<std::string>{"capture", "--quiet"}));
    form.RebuildInterfaceMenu();
    QCOMPARE(CheckedItems(form), QStringList{QStringLiteral("Remote: web1:lo (over ssh)")});

    // One checked in the dialog is that one item.
    form.ChooseSources({offers[0]});
    QVERIFY(form.SeveralSources.empty());
    QVERIFY(!form.RemoteChosen);
    QCOMPARE(form.ChosenInterface, std::string("lo"));
    QCOMPARE(form.CaptureOptions.interface, std::string("lo"));
    QVERIFY(form.CaptureOptions.more_sources.empty());
  }

  void rowsOfBothSourcesNameTheirSource() {
    TFormMain form({});
    form.show();
    form.RemoteHosts = {Entry("127.0.0.1", server_->Port())};
    // Only the test's datagrams: lo here also carries the ssh connection.
    form.CaptureOptions.filter = "udp port 9999";
    form.ChooseSources(form.SourceOffers());
    QCOMPARE(form.SeveralSources.size(), 2u);
    QVERIFY(lumacap::testing::StartCapture(form));
    QCOMPARE(form.StatusText(), QStringLiteral("Sniffing..."));
    // Programs are named for the rows of this host's source.
    QVERIFY(form.NamingPrograms());

    // lo here and lo there see the same datagrams: each is listed twice,
    // once from each source.
    constexpr int kDatagrams = 3;
    for (int i = 0; i < kDatagrams; ++i) {
      lumacap::test::SendUdp(static_cast<std::uint16_t>(47100 + i), 9999, "both");
    }
    QVERIFY(lumacap::testing::RunEventsUntil(
        [&] { return form.ListModel()->rowCount() >= 2 * kDatagrams; }));
    QCOMPARE(form.ListModel()->rowCount(), 2 * kDatagrams);
    constexpr int kColumn = PacketListModel::kCaptureSourceColumn;
    QCOMPARE(form.ListModel()->columnCount(), PacketListModel::ColumnCount + 1);
    QCOMPARE(form.ListModel()->headerData(kColumn, Qt::Horizontal).toString(),
             QStringLiteral("Capture source"));
    QVERIFY(!form.ListViewSniffer->isColumnHidden(kColumn));
    QVERIFY(form.ListViewSniffer->columnViewportPosition(kColumn) >
            form.ListViewSniffer->columnViewportPosition(PacketListModel::kInfoColumn));
    std::map<QString, QStringList> sources_of;  // by Info, "47100 > 9999"
    for (int row = 0; row < 2 * kDatagrams; ++row) {
      sources_of[Cell(form, row, PacketListModel::kInfoColumn)] << Cell(form, row, kColumn);
    }
    QCOMPARE(sources_of.size(), static_cast<std::size_t>(kDatagrams));
    for (auto& [info, sources] : sources_of) {
      sources.sort();
      QCOMPARE(sources, (QStringList{QStringLiteral("127.0.0.1:lo"), QStringLiteral("lo")}));
    }
    // The panel names both sources and each one's drops.
    QVERIFY(lumacap::testing::RunEventsUntil([&] {
      return form.StatusPanelCapture->text().startsWith(
          QStringLiteral("lo, 127.0.0.1:lo: 6 rows, dropped by the kernel: lo 0, 127.0.0.1:lo 0"));
    }));

    // The far source is lost: the capture goes on with lo, and the panel
    // says why the other ended.
    server_->KillSessions();
    QVERIFY2(lumacap::testing::RunEventsUntil([&] {
               return form.StatusPanelCapture->text().contains(
                   QStringLiteral("; ended: 127.0.0.1: connection lost after 3 datagrams"));
             }),
             qPrintable(form.StatusPanelCapture->text()));
    QCOMPARE(form.StatusText(), QStringLiteral("Sniffing..."));
    lumacap::test::SendUdp(47200, 9999, "here");
    QVERIFY(lumacap::testing::RunEventsUntil(
        [&] { return form.ListModel()->rowCount() == 2 * kDatagrams + 1; }));
    QCOMPARE(Cell(form, 2 * kDatagrams, kColumn), QStringLiteral("lo"));
    form.MainMenuStopClick();
    // The choice stays for the next Start.
    form.RebuildInterfaceMenu();
    QCOMPARE(CheckedItems(form).size(), 2);
    QCOMPARE(form.CaptureOptions.more_sources.size(), 1u);

    // The rows keep naming their sources after Stop, also beside the rows
    // of a single source's capture that follows.
    QCOMPARE(form.ListModel()->columnCount(), PacketListModel::ColumnCount + 1);
    form.ChooseSources({form.SourceOffers().front()});
    QVERIFY(lumacap::testing::StartCapture(form));
    lumacap::test::SendUdp(47300, 9999, "alone");
    QVERIFY(lumacap::testing::RunEventsUntil(
        [&] { return form.ListModel()->rowCount() == 2 * kDatagrams + 2; }));
    QCOMPARE(form.ListModel()->columnCount(), PacketListModel::ColumnCount + 1);
    QCOMPARE(Cell(form, 0, kColumn).isEmpty(), false);
    QCOMPARE(Cell(form, 2 * kDatagrams + 1, kColumn), QStringLiteral("lo"));
    // Once the rows of several sources are gone, so is the column, and the
    // panel names the one source as before.
    form.MainMenuClearClick();
    QCOMPARE(form.ListModel()->columnCount(), PacketListModel::ColumnCount);
    lumacap::test::SendUdp(47301, 9999, "alone");
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return form.ListModel()->rowCount() == 1; }));
    QCOMPARE(form.ListModel()->columnCount(), PacketListModel::ColumnCount);
    QVERIFY(
        form.ListModel()->data(form.ListModel()->index(0, PacketListModel::ColumnCount)).isNull());
    QVERIFY2(form.StatusPanelCapture->text().startsWith(QStringLiteral("lo: 1 row, 0 dropped")),
             qPrintable(form.StatusPanelCapture->text()));
    form.MainMenuStopClick();
  }

  void theCaptureStopsWhenItsLastSourceEnds() {
    TFormMain form({});
    form.show();
    // The same far host twice, as two users: two connections to lose.
    lumacap::RemoteHostEntry as_root = Entry("127.0.0.1", server_->Port());
    as_root.User = "root";
    form.RemoteHosts = {as_root, Entry("127.0.0.1", server_->Port())};
    std::vector<lumacap::SourceOffer> remotes;
    for (const lumacap::SourceOffer& offer : form.SourceOffers()) {
      if (offer.remote) remotes.push_back(offer);
    }
    QCOMPARE(remotes.size(), 2u);
    form.ChooseSources(remotes);
    // Each far capture leaves out its own connection, not the other's.
    form.CaptureOptions.filter = "udp port 9999";
    QVERIFY(lumacap::testing::StartCapture(form));
    // Rows of remote sources only: no program of this host is named.
    QVERIFY(!form.NamingPrograms());
    lumacap::test::SendUdp(47400, 9999, "far");
    QVERIFY(lumacap::testing::RunEventsUntil([&] { return form.ListModel()->rowCount() == 2; }));

    lumacap::testing::BoxAnswerer answerer(QMessageBox::Ok);
    server_->KillSessions();
    QTRY_VERIFY_WITH_TIMEOUT(!answerer.boxes().empty(), 15000);
    const QString text = answerer.boxes()[0].text;
    QVERIFY2(text.startsWith(QStringLiteral(
                 "The capture stopped: none of its sources could be read any more.\n")),
             qPrintable(text));
    QCOMPARE(text.count(QStringLiteral("127.0.0.1: connection lost after 1 datagram")), 2);
    QCOMPARE(form.StatusText(), QStringLiteral("Ready."));
    QVERIFY(form.MainMenuStart->isEnabled());
    QCOMPARE(form.ListModel()->rowCount(), 2);
    QCOMPARE(form.ListModel()->columnCount(), PacketListModel::ColumnCount + 1);
  }

  void cleanupTestCase() {
    ::unsetenv(lumacap::kSshProgramVariable);
    server_.reset();
  }

 private:
  std::unique_ptr<lumacap::test::SshServer> server_;
  QTemporaryDir folder_;
};

int main(int argc, char** argv) {
  // Before any thread exists: the server and the capture see nothing but
  // this namespace's loopback interface.
  g_isolated = ::unshare(CLONE_NEWNET) == 0 && lumacap::testing::BringLoopbackUp();
  if (lumacap::test::UseBuiltCaptureHelper().empty()) return 1;
  QApplication application(argc, argv);
  SeveralSourcesTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "several_sources_test.moc"
