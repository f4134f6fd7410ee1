#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>

#include "core/stats/traffic_key.h"

class QComboBox;
class QLabel;
class QTabWidget;

namespace lumacap {

class ConversationModel;
class EndpointModel;
class HostNames;
class ProgramTable;
class StatsTablePanel;
class TrafficChart;
class TrafficStats;

// Statistics > Overview: a window beside the packet list with the chart of
// the last five minutes and the tables of conversations and endpoints since
// Start or Open. While it is shown it takes a snapshot of the statistics
// once every kRefreshMilliseconds on this thread (the snapshot's copy is
// the only time it holds their lock) and updates the tables row by row, so
// that their sort, selection and scroll position stay.
class OverviewWindow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kRefreshMilliseconds = 1000;

  // `stats`, `names` and `programs` outlive the window; `programs` may be
  // null.
  OverviewWindow(const TrafficStats& stats, const HostNames& names, const ProgramTable* programs,
                 QWidget* parent = nullptr);

  // Runs for each address shown in a table's rows on screen, at each
  // refresh: the owner asks for its name when it wants one.
  std::function<void(const IpAddress&)> WantName;

  // Takes a snapshot now and shows it.
  void Refresh();

  TrafficChart* Chart() const { return chart_; }
  QComboBox* MeasureBox() const { return measure_; }
  QLabel* Summary() const { return summary_; }
  QTabWidget* Tabs() const { return tabs_; }
  StatsTablePanel* ConversationsPanel() const { return conversations_panel_; }
  StatsTablePanel* EndpointsPanel() const { return endpoints_panel_; }
  ConversationModel* Conversations() const { return conversations_; }
  EndpointModel* Endpoints() const { return endpoints_; }

 signals:
  // A conversation's row was double-clicked.
  void ConversationActivated(const lumacap::ConversationKey& key);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void WantNamesOnScreen();

  const TrafficStats& stats_;
  QTimer refresh_;
  TrafficChart* chart_ = nullptr;
  QComboBox* measure_ = nullptr;
  QLabel* summary_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  ConversationModel* conversations_ = nullptr;
  EndpointModel* endpoints_ = nullptr;
  StatsTablePanel* conversations_panel_ = nullptr;
  StatsTablePanel* endpoints_panel_ = nullptr;
};

}  // namespace lumacap
