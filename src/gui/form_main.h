#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QProgressDialog>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/main_thread_sync.h"
#include "capture/sniffer_opening.h"
#include "capture/thread_sniffer.h"
#include "core/filters/filter_settings.h"
#include "core/names/host_names.h"
#include "core/packet_list.h"
#include "core/program_table.h"
#include "core/stats/traffic_stats.h"
#include "gui/open_with_desktop.h"
#include "gui/packet_list_view.h"
#include "gui/remote_capture_dialog.h"
#include "gui/several_sources_dialog.h"
#include "gui/wait_cursor.h"
#include "names/reverse_resolver.h"

class QAction;
class QActionGroup;
class QDialog;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QSplitter;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace lumacap {

class OverviewWindow;
class PacketListModel;
namespace sockets {
class ProgramNamer;
}

// The main window: the layout of the packet list, the payload pane below it
// and the status bar, and the commands that start, stop and clear a capture.
// How the list follows the capture is PacketListView's.
class TFormMain : public QMainWindow {
  Q_OBJECT

 public:
  // arguments: the command line without the program's name.
  explicit TFormMain(QStringList arguments, QWidget* parent = nullptr);
  ~TFormMain() override;

  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // The four parts of the program's version, as the build configured it.
  struct VersionNumbers {
    std::uint16_t Major = 0, Minor = 0, Release = 0, Build = 0;
  };
  const VersionNumbers& Version() const { return version_; }
  // -DEBUG: diagnostics on stderr.
  bool DebugMode() const { return debug_mode_; }

  // ---- State shared by the commands ----
  std::unique_ptr<TThreadSniffer> ThreadSniffer;  // the capture while one runs
  std::unique_ptr<lumacap::PacketList> PacketList;
  FilterSettings Filters;  // the capture reads it through a pointer while it runs

  // Where the next capture reads: an interface (empty: the default rule) or
  // a capture file; and the capture filter, which files opened take too.
  CaptureSourceOptions CaptureOptions;
  // The interface the user chose in the Interface menu or the settings file
  // named (empty: Automatic). While it is not there the capture falls back
  // to Automatic, but the choice is kept and saved, and taken again once the
  // interface is back (a Wi-Fi or VPN link that comes up after the program).
  std::string ChosenInterface;
  // The remote host Sniffer > Remote capture... made a source (none before),
  // which the Interface menu offers beside the local interfaces, and whether
  // it is the one the next Start captures on.
  std::optional<RemoteChoice> RemoteSource;
  bool RemoteChosen = false;
  // The last remote hosts used, newest first; kept in the settings file.
  std::vector<RemoteHostEntry> RemoteHosts;
  // The sources Interface > Several sources... chose for the next Start, in
  // the dialog's order, while there are two or more (the first is
  // CaptureOptions.interface, the rest CaptureOptions.more_sources); empty
  // while one source is chosen as above. Kept for this run only.
  std::vector<SourceOffer> SeveralSources;
  // The dialog the Filters command shows modally; null: the command does
  // nothing.
  QDialog* FormFilters = nullptr;
  // Opens a document with the desktop's handler; false when no program could
  // be started. Tests replace it.
  UrlOpener OpenUrl;
  // Asks where to export, proposing the given name; empty: cancelled. The
  // real file dialog unless a test answers in its place.
  std::function<QString(const QString& proposed)> AskExportFileName;
  // The file name of the last export confirmed in this run (never saved).
  QString LastExportFileName;
  // Ask for a capture file to open (starting near the last one) and for the
  // name to save the capture under; empty: cancelled. The real file dialogs
  // unless a test answers in their place.
  std::function<QString(const QString& previous)> AskOpenCaptureFileName;
  std::function<QString(const QString& proposed)> AskSaveCaptureFileName;
  // The capture file last opened or saved in this run (never saved).
  QString LastCaptureFileName;
  // Asks a reverse look-up for an address's name, which the look-up then
  // gives Names() (HostNames::Learn with Source::ReverseLookUp). Called on
  // this thread, while View > Resolve host names is on, for an address in
  // the rows on screen of the overview's table or (while it shows names)
  // the list that has no name and was not asked for before; the address is
  // marked asked (HostNames::MarkAsked) right after the call, so each is
  // asked once. Must return at once. Empty: no look-ups.
  std::function<void(const IpAddress& address)> AskHostName;

  // The settings file: chosen once at start-up, read by LoadSettings and
  // written by SaveSettings.
  std::string SettingsPath;
  // The running program's path, from which the settings file's place is
  // chosen. Tests set it before they make a window; empty: the executable.
  static inline std::function<QString()> ExecutablePathForSettings;

  // ---- Components ----
  QToolBar* ToolBarMain = nullptr;
  PacketListView* ListViewSniffer = nullptr;
  QSplitter* SplitterMain = nullptr;
  QPlainTextEdit* MemoPacketData = nullptr;
  QStatusBar* StatusBarMain = nullptr;
  QLabel* StatusPanelLogo = nullptr;     // panel 0: the logo; double click opens About
  QLabel* StatusPanelText = nullptr;     // panel 1: the state text
  QLabel* StatusPanelEmpty = nullptr;    // panel 2
  QLabel* StatusPanelCapture = nullptr;  // panel 3: source, rows, kernel drops

  // One action per command, shared by its menu item and its tool button:
  // the action's text is the menu caption, its tool tip and icon text the
  // button's hint.
  QMenu* MainMenuFile = nullptr;
  QMenu* MainMenuSniffer = nullptr;
  QMenu* MainMenuView = nullptr;
  QMenu* MainMenuStatistics = nullptr;
  QMenu* MainMenuHelp = nullptr;
  QAction* MainMenuOpenCapture = nullptr;
  QAction* MainMenuSaveCapture = nullptr;
  QAction* MainMenuExit = nullptr;
  QAction* MainMenuStart = nullptr;
  QAction* MainMenuStop = nullptr;
  QAction* MainMenuClear = nullptr;
  QAction* MainMenuAutoscroll = nullptr;
  QAction* MainMenuFilters = nullptr;
  QAction* MainMenuCaptureFilter = nullptr;
  QAction* MainMenuRemoteCapture = nullptr;
  QAction* MainMenuExport = nullptr;
  // View: whether reverse look-ups name the addresses shown, and whether the
  // list shows names in place of addresses; both kept in the settings file.
  QAction* MainMenuResolveNames = nullptr;
  QAction* MainMenuShowNames = nullptr;
  QAction* MainMenuOverview = nullptr;
  // "Interface": Automatic and every interface that can capture IPv4 now,
  // as radio items; rebuilt each time it opens.
  QMenu* MainMenuInterface = nullptr;
  QActionGroup* InterfaceGroup = nullptr;
  QAction* MainMenuInterfaceAutomatic = nullptr;
  QAction* MainMenuSeveralSources = nullptr;  // "Several sources...", the menu's last item
  QAction* MainMenuHelpHelp = nullptr;
  QAction* MainMenuFAQ = nullptr;
  QAction* MainMenuAbout = nullptr;

  // The tool bar's buttons for the actions above; Qt keeps their enabled
  // and checked states in step with the menu items.
  QToolButton* ToolButtonStart = nullptr;
  QToolButton* ToolButtonStop = nullptr;
  QToolButton* ToolButtonClear = nullptr;
  QToolButton* ToolButtonAutoscroll = nullptr;
  QToolButton* ToolButtonFilters = nullptr;
  QToolButton* ToolButtonExport = nullptr;

  // ---- Commands (menu items and tool buttons run these) ----
  void MainMenuStartClick();
  void MainMenuStopClick();
  void MainMenuClearClick();
  void MainMenuAutoscrollClick();
  void MainMenuFiltersClick();
  void MainMenuCaptureFilterClick();
  // Sniffer > Remote capture...: the dialog, then ChooseRemoteSource.
  void MainMenuRemoteCaptureClick();
  // Makes the checked remote host the source of the next Start (alone),
  // checked in the Interface menu, and first among the last hosts used.
  void ChooseRemoteSource(const RemoteChoice& choice);
  void MainMenuExportClick();
  void MainMenuOpenCaptureClick();
  void MainMenuSaveCaptureClick();
  void MainMenuExitClick();
  // Lists the interfaces anew and checks the chosen one (every chosen one
  // of several sources); a chosen interface that is gone falls back to
  // Automatic.
  void RebuildInterfaceMenu();
  // Interface > Several sources...: the dialog, then ChooseSources.
  void MainMenuSeveralSourcesClick();
  // What that dialog offers: every local interface that can capture now and
  // every remembered remote host.
  std::vector<SourceOffer> SourceOffers() const;
  // The next Start's sources: one alone is chosen as its menu item would
  // be; two or more are all captured, into one list.
  void ChooseSources(const std::vector<SourceOffer>& chosen);
  // The sources chosen now, as the dialog checks them.
  std::vector<SourceOffer> ChosenSources() const;
  void MainMenuFAQClick();
  void MainMenuAboutClick();
  // Statistics > Overview: shows the overview window (made at the first
  // showing) and brings it forward.
  void MainMenuOverviewClick();

  // ---- Statistics and host names ----
  // What the captures count since Start or Open (cleared by Clear too);
  // outlives every capture thread.
  TrafficStats& Traffic() { return traffic_; }
  // The names of addresses: from captured DNS answers, and from reverse
  // look-ups (AskHostName).
  HostNames& Names() { return names_; }
  // The overview window; null until it was first shown.
  OverviewWindow* Overview() const;
  // Selects in the list every row of the conversation (the store is not
  // changed), scrolls to the first and brings the window forward; returns
  // how many rows were selected. The overview's double-click runs it.
  int SelectConversationRows(const ConversationKey& key);
  // Once a second: the names from the DNS answers captured since the last
  // time, the address cells on screen repainted while they show names, and
  // the names wanted for them.
  void LearnHostNames();
  static constexpr int kNamesMilliseconds = 1000;

  // ---- Capture files ----
  // Opens a capture file as the Open command does once a file is chosen
  // (also a file dropped on the window or named on the command line): the
  // file is opened first, and only a file that can be read replaces the
  // rows; it is then read like a capture, its rows appearing as they are
  // read, until its end or Stop. False when it was not opened (the user was
  // told why, the rows are as they were) or a capture runs.
  //
  // The file is opened off this thread (a FIFO waits for its writer, a
  // capture filter for its compiler): true when the opening has begun, false
  // while a capture runs or another opening is under way. Its progress
  // dialog is there from the start, and its Cancel (like Stop) abandons the
  // opening at once; a file that cannot be opened is explained once the
  // opening has ended.
  bool OpenCaptureFile(const QString& path);
  // Whether Start or Open is setting up a capture (off this thread).
  bool Opening() const { return opening_ != nullptr; }
  // Whether a capture file is being read (a kind of capture: Stop ends it).
  bool LoadingFile() const { return !loading_file_.isEmpty(); }
  // The progress dialog of the file being read, null when none is read. It
  // shows itself once the load looks like taking longer than
  // kLoadProgressDelayMilliseconds (Qt's estimate from the bytes read so
  // far), so a file read at once never shows it; its Cancel is Stop.
  QProgressDialog* LoadProgress() const { return load_progress_; }
  static constexpr int kLoadProgressDelayMilliseconds = 500;
  // ---- The packet list ----
  // The capture thread's hand-off, run on this thread once per stored
  // record while the capture thread waits: notes the store's new state; the
  // view follows at the next frame.
  void UpdateListView(std::int32_t packet_count);
  // A row became selected (shows its payload) or lost its selection.
  void ListViewSnifferSelectItem(int row, bool selected);
  PacketListModel* ListModel() const { return model_; }
  // The programs the rows name: one table for every capture and file, so
  // that rows kept from an earlier one still name theirs.
  ProgramTable& Programs() { return programs_; }
  // Whether the running capture names its rows' programs as they come (a
  // live capture does; a file's rows bring theirs).
  bool NamingPrograms() const { return program_namer_ != nullptr; }

  QString StatusText() const;
  // The FAQ page beside the executable, else the installed one.
  static QString FAQPath();
  // How soon a capture that ended by itself is noticed.
  static constexpr int kCaptureWatchMilliseconds = 100;

 signals:
  // Every change of the state text, in order (tests follow the sequence).
  void StatusTextChanged(const QString& text);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A capture file dropped on the window is opened.
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void CreateComponents();
  void CreateActions();
  // A menu command's slot: runs the handler; Qt must never see an exception
  // from a command, so one is logged instead.
  std::function<void()> Command(void (TFormMain::*handler)());
  void CreateStatusBar();
  // The View and Statistics menus, after Sniffer.
  void CreateViewAndStatisticsMenus();
  // Counts the capture about to run, from zero: the directions by this
  // host's addresses (live) or by the first datagram's source (a file).
  void CountTraffic(bool live);
  // Asks AskHostName for the address's name when that is wanted (see there).
  void WantName(const IpAddress& address);
  // Chooses the settings file for this run and reads it: Autoscroll, the
  // filters, the placement and the capture interface.
  void LoadSettings();
  // Writes them back; false (after telling the user) when the file could not
  // be written, and the window then stays open.
  bool SaveSettings();

  // Without a saved placement: about two thirds of the screen, centred,
  // wide enough for every column where the screen allows.
  void PlaceForFirstRun();

  // Sets up a capture of `options` off this thread (the file being opened,
  // or empty for Start); Stop abandons it. FinishOpening takes the result.
  void BeginOpening(const CaptureSourceOptions& options, const QString& file);
  void FinishOpening();
  // Start's capture, once set up.
  void BeginCapture(std::unique_ptr<TThreadSniffer> sniffer);
  // A live capture about to start names its rows' programs: a look-up
  // beside the capture thread, which asks it for every stored row.
  void StartNamingPrograms();
  // The payload pane's first line for the row's program; empty when the
  // row's program is not known.
  QString PaneProgramLine(int row) const;
  // A look-up may have named the selected row's program since the pane
  // showed it: the pane shows it too.
  void FollowSelectedProgram();
  // Open's capture, once the file is open: its rows replace the list's.
  void BeginLoad(const QString& path, std::unique_ptr<TThreadSniffer> sniffer);
  // Makes the progress dialog of a file being opened and read.
  void MakeLoadProgress(const QString& path);
  // Closes it.
  void EndLoadProgress();
  // Abandons a set-up under way: the list and the commands are as before.
  void CancelOpening();
  // After a set-up that failed or was abandoned: idle, as before it began.
  void ReturnFromOpening();
  // A click on one Interface item: that source alone, the only item checked.
  void ChooseOneSource(QAction* clicked);
  // CaptureOptions from SeveralSources.
  void ApplySeveralSources();
  void SetStatusText(const QString& text);
  // Panel 3: the rows shown and, while capturing, the source and the
  // kernel's drop count. Run with the view's batches, not per datagram.
  void UpdateCapturePanel();
  // The panel's text for a capture of several sources: each source's name,
  // the rows, each source's drops, and why any source has ended.
  QString SeveralSourcesText(const QString& rows);
  // Whether the capture has handed its rows over a batch at a time within
  // the last second, because it had fallen behind its source.
  bool CatchingUp();
  void SetCapturing(bool capturing);
  // Export and Save capture: rows there and no capture running.
  void SetExportEnabled(bool enabled);
  // Empties the list, the payload pane and the statistics, as Clear does.
  void ClearRows();
  // Once a frame while a file is read: the rows read so far reach the view.
  void ShowRowsRead();
  // Progress of the file being read, from the capture watch.
  void UpdateLoadProgress();
  // After the capture that read a file has stopped.
  void EndLoad();
  // "FILE: reading stopped after N frames: REASON", as lumacap-cli says it.
  static QString ReadStoppedMessage(const QString& file, const CaptureStats& stats);
  void ApplyMemoLimit(int outer_height);
  void DebugLog(const QString& text) const;
  // A capture that ended by itself (a file at its end, a read error) is
  // stopped as if the user had chosen Stop; a read error is then explained.
  void CheckCaptureEnded();

  QStringList arguments_;
  VersionNumbers version_;
  bool debug_mode_ = false;
  bool status_bar_double_clicked_ = false;  // a double click waits for its mouse-up
  MainThreadSync sync_;
  // Outlives the model and every capture, whose rows name its entries.
  ProgramTable programs_;
  // The running live capture's look-up; made before its capture thread
  // starts and destroyed after that thread has ended.
  std::unique_ptr<sockets::ProgramNamer> program_namer_;
  // The statistics every capture counts into and the names of addresses;
  // both outlive every capture thread (the destructor ends it first).
  TrafficStats traffic_;
  HostNames names_;
  // Reverse look-ups for AskHostName, made at its first call; their
  // answers go into names_.
  std::unique_ptr<ReverseResolver> resolver_;
  bool resolver_tried_ = false;
  QTimer names_timer_;
  QPointer<OverviewWindow> overview_;
  // The program line the payload pane shows (empty: none).
  QString pane_program_line_;
  PacketListModel* model_ = nullptr;
  QTimer capture_watch_;  // runs while capturing
  // The capture's batched hand-offs as last seen, when their number last
  // grew, and whether the panel says so.
  std::uint64_t batched_seen_ = 0;
  QElapsedTimer last_batched_;
  bool shown_catching_up_ = false;
  // The capture being set up, and the file it opens (empty: Start's).
  std::unique_ptr<SnifferOpening> opening_;
  QString opening_file_;
  // Whether the capture being set up is a live one (not a file).
  bool opening_live_ = false;
  // Whether it captures on this host (some source is local) and on another
  // host over ssh (some source is remote); a capture of several sources
  // may do both.
  bool opening_local_ = false;
  bool opening_remote_ = false;
  // How many of the running capture's sources had ended when the capture
  // panel last said so.
  std::size_t sources_ended_shown_ = 0;
  // The hourglass of Start and Open, from their first step until the
  // capture runs or the set-up has failed.
  std::unique_ptr<WaitCursor> opening_cursor_;
  // Whether Export and Save were enabled before the set-up began: a set-up
  // that fails or is cancelled leaves the commands as they were.
  bool export_before_opening_ = false;
  // A capture file named on the command line, opened once the window shows.
  QString command_line_file_;
  // The capture file being read (empty: none), its size in bytes (0: not
  // known, a pipe) and its progress dialog (made hidden when the load
  // starts).
  QString loading_file_;
  std::uint64_t loading_size_ = 0;
  QPointer<QProgressDialog> load_progress_;
  QTimer load_rows_;  // runs ShowRowsRead while a file is read
  // The file the rows came from, shown in the status bar until the rows
  // change otherwise (Clear, Start, another file).
  QString rows_file_;
  // What its read came to, the capture filter it was read with, and whether
  // Stop or Cancel ended the read before the file's end.
  CaptureStats rows_file_stats_;
  std::string rows_file_filter_;
  bool rows_file_cancelled_ = false;
  // The name the capture was last saved under in this run.
  QString last_saved_capture_;
};

}  // namespace lumacap
