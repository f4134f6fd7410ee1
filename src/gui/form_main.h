#pragma once

#include <QMainWindow>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>

#include "capture/main_thread_sync.h"
#include "capture/thread_sniffer.h"
#include "core/filter_settings.h"
#include "core/packet_list.h"

class QAction;
class QDialog;
class QItemSelection;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QTableView;
class QToolBar;

namespace lumacap {

class PacketListModel;

// The main window: the packet list, the payload pane below it, and the
// commands that start, stop and clear a capture.
class TFormMain : public QMainWindow {
  Q_OBJECT

 public:
  // arguments: the command line without the program's name.
  explicit TFormMain(QStringList arguments, QWidget* parent = nullptr);
  ~TFormMain() override;

  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // ---- State shared by the commands ----
  bool DebugMode = false;                         // -DEBUG: diagnostics on stderr
  bool StatusBarDblClicked = false;               // a double click waits for its mouse-up
  std::unique_ptr<TThreadSniffer> ThreadSniffer;  // the capture while one runs
  std::unique_ptr<lumacap::PacketList> PacketList;
  std::uint16_t VersionMajor = 0;
  std::uint16_t VersionMinor = 0;
  std::uint16_t VersionRelease = 0;
  std::uint16_t VersionBuild = 0;
  FilterSettings Filters;  // the capture reads it through a pointer while it runs
  bool Updating = false;   // the view is being told of new rows: ignore selection events

  // Where the next capture reads: an interface (empty: the default rule) or
  // a capture file.
  CaptureSourceOptions CaptureOptions;
  // The dialog the Filters command shows modally; null: the command does
  // nothing.
  QDialog* FormFilters = nullptr;
  // Opens a document with the desktop's handler. Tests replace it.
  std::function<void(const QUrl&)> OpenUrl;

  // ---- Components ----
  QToolBar* ToolBarMain = nullptr;
  QTableView* ListViewSniffer = nullptr;
  QSplitter* SplitterMain = nullptr;
  QPlainTextEdit* MemoPacketData = nullptr;
  QStatusBar* StatusBarMain = nullptr;
  QLabel* StatusPanelLogo = nullptr;   // panel 0: the logo; double click opens About
  QLabel* StatusPanelText = nullptr;   // panel 1: the state text
  QLabel* StatusPanelEmpty = nullptr;  // panel 2

  QMenu* MainMenuFile = nullptr;
  QMenu* MainMenuSniffer = nullptr;
  QMenu* MainMenuHelp = nullptr;
  QAction* MainMenuExit = nullptr;
  QAction* MainMenuStart = nullptr;
  QAction* MainMenuStop = nullptr;
  QAction* MainMenuClear = nullptr;
  QAction* MainMenuAutoscroll = nullptr;
  QAction* MainMenuFilters = nullptr;
  QAction* MainMenuExport = nullptr;
  QAction* MainMenuHelpHelp = nullptr;
  QAction* MainMenuFAQ = nullptr;
  QAction* MainMenuAbout = nullptr;

  QAction* ToolButtonStart = nullptr;
  QAction* ToolButtonStop = nullptr;
  QAction* ToolButtonClear = nullptr;
  QAction* ToolButtonAutoscroll = nullptr;
  QAction* ToolButtonFilters = nullptr;
  QAction* ToolButtonExport = nullptr;

  // ---- Commands (menu items and tool buttons run these) ----
  void MainMenuStartClick();
  void MainMenuStopClick();
  void MainMenuClearClick();
  void MainMenuAutoscrollClick();
  void MainMenuFiltersClick();
  void MainMenuExportClick();
  void MainMenuExitClick();
  void MainMenuFAQClick();
  void MainMenuAboutClick();

  // ---- The packet list ----
  // The capture thread's hand-off, run on this thread once per stored
  // record while the capture thread waits: notes the store's new state; the
  // view follows at the next frame.
  void UpdateListView(std::int32_t packet_count);
  // Tells the view now of every row stored or trimmed since the last frame,
  // moves or drops the selection with its record and scrolls along.
  void FlushPendingRows();
  // A row became selected (shows its payload) or lost its selection.
  void ListViewSnifferSelectItem(int row, bool selected);
  PacketListModel* ListModel() const { return model_; }
  // The selected row, or -1.
  int SelectedRow() const;

  QString StatusText() const;
  // The folder of the executable + "LumacapFAQ.html".
  static QString FAQPath();
  // How long the view may lag behind the store.
  static constexpr int kFrameMilliseconds = 30;

 signals:
  // Every change of the state text, in order (tests follow the sequence).
  void StatusTextChanged(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateComponents();
  void CreateActions();
  void CreateStatusBar();
  // Reads the settings file: Autoscroll, the filters and the placement.
  void LoadSettings();
  // Writes it back; false (after telling the user) when it could not be
  // written, and the window then stays open.
  bool SaveSettings();

  void SetStatusText(const QString& text);
  void SetCapturing(bool capturing);
  void SetExportEnabled(bool enabled);
  void OnSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void ApplyMemoLimit(int outer_height);
  void DebugLog(const QString& text) const;

  QStringList arguments_;
  MainThreadSync sync_;
  PacketListModel* model_ = nullptr;
  QTimer frame_timer_;
};

}  // namespace lumacap
