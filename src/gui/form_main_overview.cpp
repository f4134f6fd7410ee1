// The main window's statistics and host names: the View menu (names
// looked up, names shown in the list), Statistics > Overview, counting
// each capture, and a conversation's rows selected from the overview.

#include <QAction>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMenuBar>
#include <exception>
#include <optional>

#include "core/packet_pipeline.h"
#include "gui/form_main.h"
#include "gui/message_box.h"
#include "gui/overview/overview_window.h"
#include "gui/packet_list_model.h"
#include "sockets/local_addresses.h"

namespace lumacap {

void TFormMain::CreateViewAndStatisticsMenus() {
  // Reverse look-ups through the system's name servers, on a thread of
  // their own, made at the first address asked about: a window that never
  // shows one starts no thread and reads no resolver configuration. Without
  // them (c-ares could not start) names come only from captured answers.
  AskHostName = [this](const IpAddress& address) {
    if (!resolver_tried_) {
      resolver_tried_ = true;
      try {
        resolver_ = std::make_unique<ReverseResolver>(names_);
        if (!resolver_->Problem().empty()) {
          DebugLog(QString::fromStdString(resolver_->Problem()));
          resolver_.reset();
        }
      } catch (...) {
        resolver_.reset();
      }
    }
    if (resolver_) resolver_->Ask(address);
  };
  MainMenuResolveNames = new QAction(QStringLiteral("&Resolve host names"), this);
  MainMenuResolveNames->setCheckable(true);
  MainMenuResolveNames->setChecked(true);
  MainMenuResolveNames->setToolTip(
      QStringLiteral("Ask the name servers for the names of the addresses shown"));
  MainMenuShowNames = new QAction(QStringLiteral("Show host &names in the list"), this);
  MainMenuShowNames->setCheckable(true);
  MainMenuShowNames->setChecked(false);
  MainMenuView = menuBar()->addMenu(QStringLiteral("&View"));
  MainMenuView->addAction(MainMenuResolveNames);
  MainMenuView->addAction(MainMenuShowNames);
  connect(MainMenuShowNames, &QAction::toggled, this, [this](bool shown) {
    if (model_ == nullptr) return;  // the model takes it when it is made
    model_->SetShowHostNames(shown);
    ListViewSniffer->RefreshNames();
  });

  MainMenuOverview = new QAction(QStringLiteral("&Overview..."), this);
  MainMenuStatistics = menuBar()->addMenu(QStringLiteral("S&tatistics"));
  MainMenuStatistics->addAction(MainMenuOverview);
  connect(MainMenuOverview, &QAction::triggered, this, Command(&TFormMain::MainMenuOverviewClick));

  names_timer_.setInterval(kNamesMilliseconds);
  connect(&names_timer_, &QTimer::timeout, this, [this] {
    try {
      LearnHostNames();
    } catch (...) {
      // Looked at again at the next tick.
    }
  });
  names_timer_.start();
}

OverviewWindow* TFormMain::Overview() const { return overview_.data(); }

void TFormMain::MainMenuOverviewClick() {
  if (!overview_) {
    overview_ = new OverviewWindow(traffic_, names_, &programs_, this);
    overview_->WantName = [this](const IpAddress& address) { WantName(address); };
    connect(overview_, &OverviewWindow::ConversationActivated, this,
            [this](const ConversationKey& key) {
              try {
                SelectConversationRows(key);
              } catch (...) {
                DebugLog(QStringLiteral("the conversation's rows could not be selected"));
              }
            });
  }
  if (overview_->isMinimized()) overview_->showNormal();
  overview_->show();
  overview_->raise();
  overview_->activateWindow();
}

void TFormMain::CountTraffic(bool live) {
  traffic_.Clear();
  if (live) {
    try {
      traffic_.SetLocalAddresses(sockets::IpAddressesOf(sockets::LocalAddresses()));
    } catch (...) {
      // Loopback still counts as this host's; the rest shows as both ways.
      traffic_.SetLocalAddresses({});
    }
  } else {
    traffic_.SetFirstSourceLocal();
  }
  ThreadSniffer->SetTrafficStats(&traffic_);
  if (overview_ && overview_->isVisible()) overview_->Refresh();
}

void TFormMain::WantName(const IpAddress& address) {
  if (!AskHostName || !MainMenuResolveNames->isChecked() || !names_.WantsLookUp(address)) return;
  AskHostName(address);
  names_.MarkAsked(address);
}

void TFormMain::LearnHostNames() {
  for (const std::string& answer : traffic_.TakeDnsAnswers()) names_.LearnFromAnswer(answer);
  if (model_ == nullptr || !model_->ShowHostNames()) return;
  ListViewSniffer->RefreshNames();
  int first = 0, last = -1;
  if (!ListViewSniffer->RowsOnScreen(first, last)) return;
  for (int row = first; row <= last; ++row) {
    IpAddress source, destination;
    if (!model_->AddressesOf(row, source, destination)) continue;
    WantName(source);
    WantName(destination);
  }
}

int TFormMain::SelectConversationRows(const ConversationKey& key) {
  if (model_ == nullptr) return 0;
  // Every stored row reaches the view first, so each one found has its row.
  ListViewSniffer->FlushPendingRows();
  const int last_column = model_->columnCount() - 1;
  QItemSelection selection;
  int first = -1;
  int count = 0;
  {
    // One pass over the store under its lock; a capture waits at most that
    // long to store its next rows.
    const auto locked = PacketList->LockList();
    int run_first = -1, run_last = -1;
    const auto end_run = [&] {
      if (run_first >= 0) {
        selection.select(model_->index(run_first, 0), model_->index(run_last, last_column));
      }
    };
    for (std::int32_t i = 0; i < locked.Count(); ++i) {
      const listview_data* record = locked.Get(i);
      if (record == nullptr) continue;
      const TZQPacketData bytes = record->Captured();
      const std::optional<FlowView> flow = FlowOfDatagram(
          bytes.GetData(), static_cast<std::size_t>(std::max(bytes.GetDataLength(), 0)));
      bool forward = true;
      if (!flow || !(MakeConversationKey(*flow, forward) == key)) continue;
      const int row = model_->RowOf(locked.Removed() + static_cast<std::uint64_t>(i));
      if (row < 0) continue;
      if (run_first >= 0 && row == run_last + 1) {
        run_last = row;
      } else {
        end_run();
        run_first = run_last = row;
      }
      if (first < 0) first = row;
      ++count;
    }
    end_run();
  }
  QItemSelectionModel* selected = ListViewSniffer->selectionModel();
  if (count == 0) {
    ShowMessageBox(overview_ ? static_cast<QWidget*>(overview_.data()) : this,
                   QMessageBox::Information,
                   QStringLiteral("None of this conversation's datagrams are in the list any "
                                  "more: the list keeps the newest %1 rows, and Clear empties "
                                  "it. Its counts in the overview stay.")
                       .arg(PacketList::PacketListLimit));
    return 0;
  }
  selected->select(selection, QItemSelectionModel::ClearAndSelect);
  selected->setCurrentIndex(model_->index(first, 0), QItemSelectionModel::NoUpdate);
  ListViewSniffer->scrollTo(model_->index(first, 0), QAbstractItemView::PositionAtTop);
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
  return count;
}

}  // namespace lumacap
