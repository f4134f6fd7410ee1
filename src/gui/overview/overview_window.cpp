/*
 * Builds the overview window: a chart, with a measure picker and a summary line, above two tabs of
 * tables for conversations and endpoints, each table a StatsTablePanel over its model. While the
 * window is shown, a timer calls Refresh. Refresh takes one snapshot of the statistics and hands
 * it to the summary, both models and the chart. It then repaints the tables and asks the owner,
 * through WantName, for the names of the addresses on screen. Showing the window refreshes at once
 * and starts the timer; hiding it stops the timer.
 */
#include "gui/overview/overview_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSplitter>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "core/stats/traffic_stats.h"
#include "gui/overview/conversation_model.h"
#include "gui/overview/endpoint_model.h"
#include "gui/overview/stats_table_panel.h"
#include "gui/overview/traffic_chart.h"
#include "lumacap/version.h"

namespace lumacap {

namespace {

// Uses the singular word only when the value is exactly 1: 0 datagrams, 1 datagram, 2 datagrams.
QString Count(std::uint64_t value, const char* one, const char* many) {
  return QStringLiteral("%1 %2").arg(value).arg(QLatin1String(value == 1 ? one : many));
}

}  // namespace

OverviewWindow::OverviewWindow(const TrafficStats& stats, const HostNames& names,
                               const ProgramTable* programs, QWidget* parent)
    : QWidget(parent, Qt::Window), stats_(stats) {
  setObjectName(QStringLiteral("Overview"));
  setWindowTitle(QString::fromLatin1(kAppTitle) + QStringLiteral(" - Overview"));

  chart_ = new TrafficChart;
  measure_ = new QComboBox;
  measure_->setObjectName(QStringLiteral("Measure"));
  measure_->addItem(QStringLiteral("Datagrams per second"));
  measure_->addItem(QStringLiteral("Bytes per second"));
  summary_ = new QLabel;
  summary_->setObjectName(QStringLiteral("Summary"));
  summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  // The models are children of this window and are deleted with it. They keep pointers to the
  // names and the program table, which is why those must outlive the window.
  conversations_ = new ConversationModel(&names, programs, this);
  endpoints_ = new EndpointModel(&names, this);
  // Both panels are given column kFirstNumber + 1, which is the total bytes column in each model.
  conversations_panel_ = new StatsTablePanel(conversations_, ConversationModel::kFirstNumber + 1,
                                             QStringLiteral("conversations.csv"));
  conversations_panel_->setObjectName(QStringLiteral("Conversations"));
  endpoints_panel_ = new StatsTablePanel(endpoints_, EndpointModel::kFirstNumber + 1,
                                         QStringLiteral("endpoints.csv"));
  endpoints_panel_->setObjectName(QStringLiteral("Endpoints"));
  tabs_ = new QTabWidget;
  tabs_->addTab(conversations_panel_, QStringLiteral("Conversations"));
  tabs_->addTab(endpoints_panel_, QStringLiteral("Endpoints"));

  auto* chart_box = new QWidget;
  auto* chart_tools = new QHBoxLayout;
  chart_tools->addWidget(new QLabel(QStringLiteral("Chart:")));
  chart_tools->addWidget(measure_);
  chart_tools->addStretch(1);
  chart_tools->addWidget(summary_);
  auto* chart_layout = new QVBoxLayout(chart_box);
  chart_layout->setContentsMargins(4, 4, 4, 0);
  chart_layout->addLayout(chart_tools);
  chart_layout->addWidget(chart_, 1);

  auto* splitter = new QSplitter(Qt::Vertical);
  // Neither pane can be collapsed. Extra height goes to the tables and not to the chart.
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(chart_box);
  splitter->addWidget(tabs_);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(splitter);
  resize(900, 650);

  // Index 1 is the second item, bytes per second; any other index shows datagrams.
  connect(measure_, &QComboBox::currentIndexChanged, this, [this](int index) {
    chart_->SetMeasure(index == 1 ? TrafficChart::Measure::Bytes
                                  : TrafficChart::Measure::Datagrams);
  });
  connect(conversations_panel_, &StatsTablePanel::RowActivated, this, [this](int row) {
    ConversationKey key;
    // KeyAt rejects the folded line and rows out of range, so the signal is emitted only for real
    // conversations.
    if (conversations_->KeyAt(row, key)) emit ConversationActivated(key);
  });
  refresh_.setInterval(kRefreshMilliseconds);
  connect(&refresh_, &QTimer::timeout, this, [this] {
    try {
      // The exception is swallowed here so that a failed refresh does not leave the timer's slot.
      Refresh();
    } catch (...) {
      // Tried again at the next tick.
    }
  });
}

void OverviewWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Refreshing at once means a newly shown window does not wait a full interval for its first
  // data.
  Refresh();
  refresh_.start();
}

void OverviewWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  refresh_.stop();
}

void OverviewWindow::Refresh() {
  // A single snapshot per refresh makes the summary, the tables and the chart all show the same
  // moment.
  TrafficSnapshot snapshot = stats_.Snapshot();
  // The conversation count includes those folded into the other line; the endpoint count includes
  // only the listed endpoints.
  summary_->setText(QStringLiteral("Since Start or Open: %1, %2; %3, %4")
                        .arg(Count(snapshot.Datagrams(), "datagram", "datagrams"),
                             Count(snapshot.totals.Total().bytes, "byte", "bytes"),
                             Count(snapshot.conversations.size() + snapshot.folded_conversations,
                                   "conversation", "conversations"),
                             Count(snapshot.endpoints.size(), "endpoint", "endpoints")));
  conversations_->Update(snapshot);
  endpoints_->Update(snapshot);
  // The seconds are moved out last, after everything else has finished reading the snapshot.
  chart_->SetSeconds(std::move(snapshot.seconds));
  // Names learnt since the last look show without a change of counts.
  for (StatsTablePanel* panel : {conversations_panel_, endpoints_panel_}) {
    panel->View()->viewport()->update();
  }
  WantNamesOnScreen();
}

void OverviewWindow::WantNamesOnScreen() {
  // With no callback set, there is no one to ask for names, so nothing is collected.
  if (!WantName) return;
  // Only the current tab is asked, because the other tab's rows are not on screen.
  auto* panel = qobject_cast<StatsTablePanel*>(tabs_->currentWidget());
  if (panel == nullptr) return;
  std::vector<IpAddress> addresses;
  // Each conversation row adds two addresses, so one address can appear several times; the loop
  // below asks once per address per refresh.
  for (const int row : panel->SourceRowsOnScreen()) panel->Model()->AddressesOf(row, addresses);
  std::vector<IpAddress> asked;
  for (const IpAddress& address : addresses) {
    // A linear search keeps the order in which addresses were first met.
    if (std::find(asked.begin(), asked.end(), address) != asked.end()) continue;
    asked.push_back(address);
    WantName(address);
  }
}

}  // namespace lumacap
