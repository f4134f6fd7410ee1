#include "gui/form_main.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <exception>
#include <utility>

#include "capture/capture_filter.h"
#include "capture/read_account.h"
#include "capture/remote_target.h"
#include "gui/app_version.h"
#include "gui/askpass_mode.h"
#include "gui/capture_file_dialogs.h"
#include "gui/capture_filter_dialog.h"
#include "gui/command_line_switches.h"
#include "gui/export_dialog.h"
#include "gui/form_about.h"
#include "gui/local_text.h"
#include "gui/message_box.h"
#include "gui/open_with_desktop.h"
#include "gui/overview/overview_window.h"
#include "gui/packet_list_model.h"
#include "gui/program_images.h"
#include "gui/program_text.h"
#include "gui/string_table.h"
#include "gui/wait_cursor.h"
#include "lumacap/install_dirs.h"
#include "lumacap/version.h"
#include "sockets/program_namer.h"

namespace lumacap {

namespace {

constexpr int kMinimumWidth = 460;
constexpr int kMinimumHeight = 300;
constexpr int kToolBarHeight = 29;
constexpr int kToolButtonWidth = 33;
constexpr int kSplitterHandle = 3;
constexpr int kSplitterMinSize = 30;  // neither the list nor the pane gets smaller
constexpr int kMemoHeight = 85;
constexpr int kLogoSide = 16;
constexpr int kStatusTextWidth = 100;
constexpr int kStatusEmptyWidth = 50;

const QString kReady = QStringLiteral("Ready.");
const QString kStarting = QStringLiteral("Starting...");
const QString kSniffing = QStringLiteral("Sniffing...");
const QString kStopping = QStringLiteral("Stopping...");
const QString kClearing = QStringLiteral("Clearing...");

QString Text(const char* latin1) { return QString::fromLatin1(latin1); }

// Whether the font draws every character of the pane as wide as every
// other, as the user sees it: fontconfig does not mark every monospaced face
// as fixed pitch (Noto Sans Mono is not), so its flag alone would turn a good
// face down, and a face it does mark may still be substituted by one that is
// not.
bool LooksMonospaced(const QFont& font) {
  const QFontMetricsF metrics(font);
  const qreal width = metrics.horizontalAdvance(QLatin1Char('M'));
  if (width <= 0) return false;
  for (const QChar c : QStringLiteral("il.W0\\#")) {
    if (!qFuzzyCompare(metrics.horizontalAdvance(c), width)) return false;
  }
  return true;
}

// The payload pane's font: a Courier-like face at 10 points; else the
// system's fixed font, the desktop's "monospace", then the fixed-pitch faces
// installed, the first that looks monospaced. Courier's request stays where
// nothing does.
QFont PayloadFont() {
  constexpr int kPoints = 10;
  QFont courier(QStringLiteral("Courier New"), kPoints);
  courier.setStyleHint(QFont::TypeWriter);
  courier.setFixedPitch(true);
  if (LooksMonospaced(courier)) return courier;
  QList<QFont> candidates;
  candidates.append(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  candidates.append(QFont(QStringLiteral("monospace")));
  for (const QString& family : QFontDatabase::families()) {
    if (QFontDatabase::isFixedPitch(family)) candidates.append(QFont(family));
  }
  for (QFont& font : candidates) {
    font.setPointSize(kPoints);
    if (LooksMonospaced(font)) return font;
  }
  return courier;
}

}  // namespace

TFormMain::TFormMain(QStringList arguments, QWidget* parent)
    : QMainWindow(parent),
      arguments_(std::move(arguments)),
      // The capture thread wakes us with a queued call; the call runs the
      // waiting hand-off on this thread. Calls still queued when the window
      // goes are dropped with it.
      sync_([this] {
        QMetaObject::invokeMethod(
            this, [this] { sync_.RunPending(); }, Qt::QueuedConnection);
      }) {
  OpenUrl = OpenWithDesktop;
  AskExportFileName = [this](const QString& proposed) {
    return lumacap::AskExportFileName(this, proposed);
  };
  AskOpenCaptureFileName = [this](const QString& previous) {
    return lumacap::AskOpenCaptureFileName(this, previous);
  };
  AskSaveCaptureFileName = [this](const QString& proposed) {
    return lumacap::AskSaveCaptureFileName(this, proposed);
  };

  CreateComponents();

  // A remote capture's ssh may ask for a password or a passphrase here:
  // through this program's own askpass mode, when its file is known.
  CaptureOptions.remote.askpass = OwnProgram();
  CaptureOptions.remote.batch_mode = CaptureOptions.remote.askpass.empty();

  debug_mode_ = FindCmdLineSwitch(arguments_, kSwitchDebug);
  command_line_file_ = CaptureFileArgument(arguments_);
  setAcceptDrops(true);

  LoadSettings();

  GetAppVersion(&version_.Major, &version_.Minor, &version_.Release, &version_.Build);
  setWindowTitle(
      QStringLiteral("%1 %2.%3").arg(Text(kAppTitle)).arg(version_.Major).arg(version_.Minor));
  SetStatusText(kReady);

  ThreadSniffer.reset();
  PacketList = std::make_unique<lumacap::PacketList>();
  model_ = new PacketListModel(*PacketList, &programs_, this);
  model_->SetHostNames(&names_);
  model_->SetShowHostNames(MainMenuShowNames->isChecked());
  ListViewSniffer->SetPacketModel(model_);
  UpdateCapturePanel();

  load_rows_.setInterval(PacketListView::kFrameMilliseconds);
  connect(&load_rows_, &QTimer::timeout, this, [this] {
    try {
      ShowRowsRead();
    } catch (...) {
      // Looked at again at the next frame.
    }
  });
  capture_watch_.setInterval(kCaptureWatchMilliseconds);
  connect(&capture_watch_, &QTimer::timeout, this, [this] {
    try {
      CheckCaptureEnded();
    } catch (...) {
      // Looked at again at the next tick.
    }
  });

  if (FindCmdLineSwitch(arguments_, kSwitchAutostart)) MainMenuStartClick();
}

TFormMain::~TFormMain() {
  // The overview reads the statistics and names, which go with this window.
  delete overview_.data();
  names_timer_.stop();
  // A set-up under way is abandoned, not waited for.
  opening_.reset();
  opening_cursor_.reset();
  capture_watch_.stop();
  load_rows_.stop();
  // The close handling stops a capture first; a window destroyed some other
  // way must still not free the store under a running capture thread.
  if (ThreadSniffer) {
    try {
      ThreadSniffer->Terminate();
      ThreadSniffer->WaitFor();
    } catch (...) {
    }
    ThreadSniffer.reset();
  }
  // Only once the capture thread, which asked it, has ended.
  program_namer_.reset();
  // The view must not fetch a row from a store that is going away.
  ListViewSniffer->SetPacketModel(nullptr);
  delete model_;
  model_ = nullptr;
  if (PacketList) PacketList->ClearPacketList();
  PacketList.reset();
}

// ---------------------------------------------------------------------------
// Layout

void TFormMain::CreateComponents() {
  setMinimumSize(kMinimumWidth, kMinimumHeight);

  CreateActions();

  SplitterMain = new QSplitter(Qt::Vertical, this);
  SplitterMain->setObjectName(QStringLiteral("SplitterMain"));
  SplitterMain->setHandleWidth(kSplitterHandle);
  SplitterMain->setChildrenCollapsible(false);

  ListViewSniffer = new PacketListView(SplitterMain);
  ListViewSniffer->setObjectName(QStringLiteral("ListViewSniffer"));
  ListViewSniffer->setMinimumHeight(kSplitterMinSize);

  MemoPacketData = new QPlainTextEdit(SplitterMain);
  MemoPacketData->setObjectName(QStringLiteral("MemoPacketData"));
  MemoPacketData->setReadOnly(true);
  // A capture file dropped on the pane is the window's to open.
  MemoPacketData->setAcceptDrops(false);
  MemoPacketData->setFont(PayloadFont());
  MemoPacketData->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  MemoPacketData->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  MemoPacketData->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoPacketData->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  MemoPacketData->setMinimumHeight(kSplitterMinSize);

  connect(ListViewSniffer, &PacketListView::RowSelectionChanged, this,
          &TFormMain::ListViewSnifferSelectItem);
  // A selected record that left the store takes its payload with it.
  connect(ListViewSniffer, &PacketListView::SelectedRecordGone, MemoPacketData,
          &QPlainTextEdit::clear);
  connect(ListViewSniffer, &PacketListView::RowsFlushed, this, &TFormMain::UpdateCapturePanel);
  connect(ListViewSniffer, &PacketListView::ProgramsRefreshed, this, [this] {
    try {
      FollowSelectedProgram();
    } catch (...) {
      // Looked at again at the next refresh.
    }
  });
  connect(MainMenuAutoscroll, &QAction::toggled, ListViewSniffer, &PacketListView::SetAutoscroll);
  ListViewSniffer->SetAutoscroll(MainMenuAutoscroll->isChecked());

  SplitterMain->addWidget(ListViewSniffer);
  SplitterMain->addWidget(MemoPacketData);
  // A taller or shorter window changes the list; the pane keeps its height.
  SplitterMain->setStretchFactor(0, 1);
  SplitterMain->setStretchFactor(1, 0);
  SplitterMain->setSizes({kMinimumHeight, kMemoHeight});
  setCentralWidget(SplitterMain);

  CreateStatusBar();
}

std::function<void()> TFormMain::Command(void (TFormMain::*handler)()) {
  return [this, handler] {
    try {
      (this->*handler)();
    } catch (const std::exception& e) {
      DebugLog(QStringLiteral("command failed: ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
      DebugLog(QStringLiteral("command failed"));
    }
  };
}

void TFormMain::CreateActions() {
  // hint: the tool button's tool tip and text, where the command has a
  // button; the menu item shows the caption.
  const auto action = [this](MenuImage image, const char* caption, const char* hint = nullptr) {
    auto* made = new QAction(ImageListMenu(image), Text(caption), this);
    if (hint != nullptr) {
      made->setToolTip(Text(hint));
      made->setIconText(Text(hint));
    }
    return made;
  };
  const auto command = [this](void (TFormMain::*handler)()) { return Command(handler); };

  MainMenuOpenCapture = new QAction(Text("&Open capture..."), this);
  MainMenuOpenCapture->setShortcut(QKeySequence::Open);
  MainMenuSaveCapture = new QAction(Text("Save capture &as..."), this);
  // Ctrl+S saves, and so does the key other programs give Save As.
  MainMenuSaveCapture->setShortcuts(
      {QKeySequence(QKeySequence::Save), QKeySequence(QStringLiteral("Ctrl+Shift+S"))});
  MainMenuSaveCapture->setEnabled(false);
  MainMenuCaptureFilter = new QAction(Text("Ca&pture filter..."), this);
  MainMenuRemoteCapture = new QAction(Text("&Remote capture..."), this);
  MainMenuExit = action(MenuImage::Exit, "E&xit");
  MainMenuStart = action(MenuImage::Start, "St&art", "Start");
  MainMenuStop = action(MenuImage::Stop, "St&op", "Stop");
  MainMenuClear = action(MenuImage::Clear, "&Clear", "Clear");
  MainMenuAutoscroll = action(MenuImage::Autoscroll, "Auto&scroll", "Autoscroll");
  MainMenuFilters = action(MenuImage::Filters, "&Filters...", "Filters");
  MainMenuExport = action(MenuImage::Export, "&Export...", "Export");
  MainMenuHelpHelp = action(MenuImage::Help, "&Help");
  MainMenuFAQ = action(MenuImage::Help, "&Frequently Asked Questions");
  MainMenuAbout = action(MenuImage::About, "&About...");
  MainMenuAutoscroll->setCheckable(true);
  // The usual keys. Start and Stop share one: only one of them is enabled at
  // a time, so it starts and stops a capture.
  MainMenuExit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  MainMenuStart->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
  MainMenuStop->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
  MainMenuFAQ->setShortcut(QKeySequence(QStringLiteral("F1")));
  MainMenuStop->setEnabled(false);
  MainMenuExport->setEnabled(false);
  MainMenuHelpHelp->setEnabled(false);  // there is no help file; the FAQ is the help

  MainMenuFile = menuBar()->addMenu(Text("&File"));
  MainMenuFile->addAction(MainMenuOpenCapture);
  MainMenuFile->addAction(MainMenuSaveCapture);
  MainMenuFile->addSeparator();
  MainMenuFile->addAction(MainMenuExit);
  MainMenuSniffer = menuBar()->addMenu(Text("&Sniffer"));
  MainMenuSniffer->addAction(MainMenuStart);
  MainMenuSniffer->addAction(MainMenuStop);
  MainMenuSniffer->addSeparator();
  MainMenuSniffer->addAction(MainMenuClear);
  MainMenuSniffer->addAction(MainMenuAutoscroll);
  MainMenuSniffer->addSeparator();
  MainMenuSniffer->addAction(MainMenuFilters);
  MainMenuSniffer->addAction(MainMenuCaptureFilter);
  MainMenuInterface = MainMenuSniffer->addMenu(Text("&Interface"));
  MainMenuSniffer->addAction(MainMenuRemoteCapture);
  MainMenuInterface->setObjectName(QStringLiteral("MainMenuInterface"));
  InterfaceGroup = new QActionGroup(this);
  InterfaceGroup->setExclusive(true);
  // Interfaces come and go (a cable, a VPN): the list is made when it opens.
  connect(MainMenuInterface, &QMenu::aboutToShow, this, [this] {
    try {
      RebuildInterfaceMenu();
    } catch (...) {
      // The previous list stays.
    }
  });
  MainMenuSniffer->addSeparator();
  MainMenuSniffer->addAction(MainMenuExport);
  CreateViewAndStatisticsMenus();
  MainMenuHelp = menuBar()->addMenu(Text("&Help"));
  MainMenuHelp->addAction(MainMenuHelpHelp);
  MainMenuHelp->addAction(MainMenuFAQ);
  MainMenuHelp->addSeparator();
  MainMenuHelp->addAction(MainMenuAbout);

  ToolBarMain = addToolBar(Text("Main"));
  ToolBarMain->setObjectName(QStringLiteral("ToolBarMain"));
  ToolBarMain->setMovable(false);
  ToolBarMain->setFloatable(false);
  ToolBarMain->setContextMenuPolicy(Qt::PreventContextMenu);
  ToolBarMain->setIconSize(QSize(16, 16));
  ToolBarMain->setFixedHeight(kToolBarHeight);
  const auto button = [this](QAction* command_action) {
    ToolBarMain->addAction(command_action);
    auto* made = qobject_cast<QToolButton*>(ToolBarMain->widgetForAction(command_action));
    made->setMinimumWidth(kToolButtonWidth);
    return made;
  };
  ToolBarMain->addSeparator();
  ToolButtonStart = button(MainMenuStart);
  ToolButtonStop = button(MainMenuStop);
  ToolBarMain->addSeparator();
  ToolButtonClear = button(MainMenuClear);
  ToolButtonAutoscroll = button(MainMenuAutoscroll);
  ToolBarMain->addSeparator();
  ToolButtonFilters = button(MainMenuFilters);
  ToolBarMain->addSeparator();
  ToolButtonExport = button(MainMenuExport);

  connect(MainMenuExit, &QAction::triggered, this, command(&TFormMain::MainMenuExitClick));
  connect(MainMenuStart, &QAction::triggered, this, command(&TFormMain::MainMenuStartClick));
  connect(MainMenuStop, &QAction::triggered, this, command(&TFormMain::MainMenuStopClick));
  connect(MainMenuClear, &QAction::triggered, this, command(&TFormMain::MainMenuClearClick));
  connect(MainMenuFilters, &QAction::triggered, this, command(&TFormMain::MainMenuFiltersClick));
  connect(MainMenuExport, &QAction::triggered, this, command(&TFormMain::MainMenuExportClick));
  connect(MainMenuCaptureFilter, &QAction::triggered, this,
          command(&TFormMain::MainMenuCaptureFilterClick));
  connect(MainMenuRemoteCapture, &QAction::triggered, this,
          command(&TFormMain::MainMenuRemoteCaptureClick));
  connect(MainMenuOpenCapture, &QAction::triggered, this,
          command(&TFormMain::MainMenuOpenCaptureClick));
  connect(MainMenuSaveCapture, &QAction::triggered, this,
          command(&TFormMain::MainMenuSaveCaptureClick));
  connect(MainMenuFAQ, &QAction::triggered, this, command(&TFormMain::MainMenuFAQClick));
  connect(MainMenuAbout, &QAction::triggered, this, command(&TFormMain::MainMenuAboutClick));
  // Autoscroll is a check item: Qt inverts its mark when the menu item or
  // the tool button triggers it, and the list follows the mark (toggled).
}

void TFormMain::CreateStatusBar() {
  StatusBarMain = statusBar();
  StatusBarMain->setObjectName(QStringLiteral("StatusBarMain"));

  // Each panel draws its own sunken edge: not every style draws one around
  // status bar items, and without it the panels cannot be told apart.
  const auto panel = [this](const char* name) {
    auto* made = new QLabel(StatusBarMain);
    made->setObjectName(QString::fromLatin1(name));
    made->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    made->setLineWidth(1);
    return made;
  };

  StatusPanelLogo = panel("StatusPanelLogo");
  StatusPanelLogo->setPixmap(CompanyLogo().pixmap(kLogoSide, kLogoSide));
  StatusPanelLogo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  StatusPanelLogo->setFixedWidth(kLogoSide + 2);

  StatusPanelText = panel("StatusPanelText");
  StatusPanelText->setFixedWidth(kStatusTextWidth);

  StatusPanelEmpty = panel("StatusPanelEmpty");
  StatusPanelEmpty->setFixedWidth(kStatusEmptyWidth);

  // Takes the rest of the bar; a long file name is cut there rather than
  // widening the window.
  StatusPanelCapture = panel("StatusPanelCapture");
  StatusPanelCapture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  StatusBarMain->addWidget(StatusPanelLogo);
  StatusBarMain->addWidget(StatusPanelText);
  StatusBarMain->addWidget(StatusPanelEmpty);
  StatusBarMain->addWidget(StatusPanelCapture, 1);
  // The labels leave mouse clicks to the status bar, which sees them here.
  StatusBarMain->installEventFilter(this);
}

// ---------------------------------------------------------------------------
// Commands

void TFormMain::BeginOpening(const CaptureSourceOptions& options, const QString& file) {
  opening_file_ = file;
  opening_live_ = options.file.empty();
  opening_local_ = opening_live_ && !IsRemoteTarget(options.interface);
  opening_remote_ = opening_live_ && IsRemoteTarget(options.interface);
  if (opening_live_) {
    for (const CaptureSourceOptions::LiveSource& more : options.more_sources) {
      (IsRemoteTarget(more.interface) ? opening_remote_ : opening_local_) = true;
    }
  }
  export_before_opening_ = MainMenuExport->isEnabled();
  // Stop abandons the set-up; the rest waits for it, as for a capture.
  SetCapturing(true);
  QPointer<TFormMain> self(this);
  // The set-up's thread only wakes this one; the window may be gone by then.
  opening_ = std::make_unique<SnifferOpening>(*PacketList, options, [self] {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(
        application,
        [self] {
          if (!self) return;
          try {
            self->FinishOpening();
          } catch (...) {
            self->DebugLog(QStringLiteral("a capture's set-up could not be finished"));
          }
        },
        Qt::QueuedConnection);
  });
  // A set-up that failed before it had a thread has ended already.
  if (opening_->Done()) {
    QTimer::singleShot(0, this, [this] {
      try {
        FinishOpening();
      } catch (...) {
      }
    });
  }
}

void TFormMain::FinishOpening() {
  if (!opening_ || !opening_->Done()) return;
  SnifferOpening::Result result = opening_->Take();
  opening_.reset();
  const QString file = std::exchange(opening_file_, QString());
  if (result.sniffer) {
    if (file.isEmpty()) {
      BeginCapture(std::move(result.sniffer));
    } else {
      BeginLoad(file, std::move(result.sniffer));
    }
    return;
  }
  // The status says so before a message box explains why.
  ReturnFromOpening();
  const QString error_text = FromLocal(result.error_text);
  if (file.isEmpty()) {
    ShowMessageBox(this, QMessageBox::Warning,
                   QStringLiteral("Cannot start the sniffer!\n") +
                       QString::number(result.error_code) + QStringLiteral(": ") + error_text);
    DebugLog(QStringLiteral("capture not started: ") + error_text);
  } else {
    const QString shown = QDir::toNativeSeparators(file);
    // What is wrong with the file, in words; a failure of another step
    // (the capture filter) with its code and text.
    ShowMessageBox(
        this, QMessageBox::Warning,
        result.file_problem.empty()
            ? QStringLiteral("Cannot open the capture file ") + shown + QStringLiteral(".\n") +
                  QString::number(result.error_code) + QStringLiteral(": ") + error_text
            : QStringLiteral("Cannot open the capture file ") + shown + QStringLiteral(": ") +
                  FromLocal(result.file_problem) + QLatin1Char('.'));
    DebugLog(QStringLiteral("capture file not opened: ") + error_text);
  }
}

void TFormMain::CancelOpening() {
  if (!opening_) return;
  // Whatever the set-up waits for is abandoned at once; its thread ends by
  // itself.
  opening_.reset();
  opening_file_.clear();
  ReturnFromOpening();
  DebugLog(QStringLiteral("set-up cancelled"));
}

void TFormMain::ReturnFromOpening() {
  // The list and the commands are as they were before Start or Open.
  EndLoadProgress();
  SetCapturing(false);
  SetExportEnabled(export_before_opening_);
  opening_cursor_.reset();
  SetStatusText(kReady);
}

void TFormMain::MainMenuStartClick() {
  if (ThreadSniffer || opening_) return;  // one capture at a time
  opening_cursor_ = std::make_unique<WaitCursor>();
  SetStatusText(kStarting);
  // A chosen interface that was not there when the menu was last made may
  // be up by now.
  if (!ChosenInterface.empty() && CaptureOptions.interface != ChosenInterface) {
    RebuildInterfaceMenu();
  }
  BeginOpening(CaptureOptions, QString());
}

void TFormMain::BeginCapture(std::unique_ptr<TThreadSniffer> sniffer) {
  ThreadSniffer = std::move(sniffer);
  rows_file_.clear();  // the rows to come are not the file's
  SetCapturing(true);
  SetStatusText(kSniffing);
  ListViewSniffer->SetUpdating(false);
  ThreadSniffer->Filters = &Filters;
  ThreadSniffer->SetHandOff([this](std::int32_t count) { UpdateListView(count); }, &sync_);
  // Start reads a file too when one is set as the source: its rows bring
  // their programs.
  // Another host's datagrams were sent by its programs, not by this
  // machine's: a remote capture names none (with several sources, only the
  // local ones' rows are named), and its directions are counted as a
  // file's are.
  if (opening_live_ && opening_local_) {
    StartNamingPrograms();
  } else if (!opening_live_) {
    ThreadSniffer->SetFilePrograms(&programs_);
  }
  CountTraffic(opening_live_ && !opening_remote_);
  batched_seen_ = 0;
  last_batched_.invalidate();
  // The rows to come name their sources by number.
  model_->BeginSources(ThreadSniffer->SourceNames());
  sources_ended_shown_ = 0;
  ThreadSniffer->Resume();
  capture_watch_.start();
  UpdateCapturePanel();
  opening_cursor_.reset();
  DebugLog(QStringLiteral("capturing from ") + QString::fromStdString(ThreadSniffer->SourceName()));
}

void TFormMain::StartNamingPrograms() {
  try {
    program_namer_ = std::make_unique<sockets::ProgramNamer>(programs_);
  } catch (const std::exception& e) {
    // The capture goes on; its rows name no program.
    DebugLog(QStringLiteral("programs are not named: ") + QString::fromLocal8Bit(e.what()));
    return;
  }
  // The namer outlives the capture thread (Stop destroys it after the
  // thread), so the thread may keep a plain pointer to it.
  sockets::ProgramNamer* namer = program_namer_.get();
  ThreadSniffer->SetProgramProbe([namer](const FlowView& flow) { return namer->Probe(flow); },
                                 [namer] { namer->Flush(); });
  ListViewSniffer->SetFollowingPrograms(true);
}

void TFormMain::MainMenuStopClick() {
  if (opening_) {
    CancelOpening();
    return;
  }
  capture_watch_.stop();
  WaitCursor wait;
  SetStatusText(kStopping);
  if (ThreadSniffer) {
    try {
      // A file read that had not reached its end is cancelled, and says so.
      const bool loading = LoadingFile();
      rows_file_cancelled_ = loading && !ThreadSniffer->Finished();
      ThreadSniffer->Terminate();
      // Serves a hand-off that is already waiting, so the two threads never
      // wait for each other.
      ThreadSniffer->WaitFor();
      if (loading) rows_file_stats_ = ThreadSniffer->Stats();
      if (debug_mode_) {
        const CaptureStats stats = ThreadSniffer->Stats();
        DebugLog(QStringLiteral("capture stopped: %1 received, %2 stored, %3 filtered, "
                                "%4 malformed, %5 dropped by the kernel")
                     .arg(stats.pipeline.received)
                     .arg(stats.pipeline.stored)
                     .arg(stats.pipeline.filtered)
                     .arg(stats.pipeline.malformed)
                     .arg(stats.kernel_dropped));
      }
    } catch (...) {
      // Whatever went wrong, the commands go back to idle below.
    }
    ThreadSniffer.reset();
  }
  // Only once the capture thread, which asked it, has ended; the answers
  // it gave since the last repaint are shown.
  program_namer_.reset();
  ListViewSniffer->SetFollowingPrograms(false);
  if (LoadingFile()) EndLoad();
  SetCapturing(false);

  // The last rows of the capture reach the view now, not a frame later.
  ListViewSniffer->FlushPendingRows();
  UpdateCapturePanel();
  if (model_->rowCount() > 0) {
    SetExportEnabled(true);
    const int selected = ListViewSniffer->SelectedRow();
    if (selected >= 0) ListViewSnifferSelectItem(selected, true);
  }
  SetStatusText(kReady);
}

void TFormMain::CheckCaptureEnded() {
  if (!ThreadSniffer || !MainMenuStop->isEnabled()) return;
  if (!ThreadSniffer->Finished()) {
    if (LoadingFile()) UpdateLoadProgress();
    // A source of several that ended while the others go on is said in
    // the capture panel, also when no rows come.
    if (ThreadSniffer->SourceNames().size() > 1) {
      std::size_t ended = 0;
      for (const SourceState& each : ThreadSniffer->SourceStates()) {
        if (!each.ended) continue;
        ++ended;
        if (ended > sources_ended_shown_) DebugLog(FromLocal(each.end_reason));
      }
      if (ended != sources_ended_shown_) UpdateCapturePanel();
    }
    // A capture that has caught up says so, also when no rows come.
    if (CatchingUp() != shown_catching_up_) UpdateCapturePanel();
    return;
  }
  // Taken before Stop destroys the capture.
  const CaptureStats stats = ThreadSniffer->Stats();
  const std::string& read_error = stats.read_error;
  const QString file = loading_file_;
  const bool several_sources = ThreadSniffer->SourceNames().size() > 1;
  DebugLog(QStringLiteral("capture ended by itself"));
  MainMenuStopClick();
  if (read_error.empty()) return;  // a capture file at its end
  if (!file.isEmpty()) {
    // A damaged file: its rows up to the damage stay.
    ShowMessageBox(this, QMessageBox::Warning, ReadStoppedMessage(file, stats));
    return;
  }
  // A remote capture's reason names its host and what became of the
  // connection ("web1: connection lost after 12 datagrams"); several
  // sources' reasons are each source's, joined by "; ".
  const bool remote = IsRemoteTarget(CaptureOptions.interface);
  QString said;
  if (several_sources) {
    said = QStringLiteral("The capture stopped: none of its sources could be read any more.\n");
  } else if (remote) {
    said = QStringLiteral("The remote capture stopped.\n");
  } else {
    said = QStringLiteral(
        "The capture stopped: the interface or capture file could not be read any more.\n");
  }
  ShowMessageBox(this, QMessageBox::Warning, said + FromLocal(read_error));
}

void TFormMain::MainMenuClearClick() {
  WaitCursor wait;
  const QString previous = StatusText();
  SetStatusText(kClearing);
  ClearRows();
  SetStatusText(previous);
}

void TFormMain::ClearRows() {
  try {
    ListViewSniffer->Clear();
  } catch (...) {
    // The rest of the command runs in any case.
  }
  MemoPacketData->clear();
  SetExportEnabled(false);
  // The statistics count from here, as the rows do.
  traffic_.Clear();
  if (overview_ && overview_->isVisible()) overview_->Refresh();
  // A file being read goes on adding its rows; the rows of a file read
  // before are gone.
  if (!LoadingFile()) rows_file_.clear();
  UpdateCapturePanel();
}

void TFormMain::MainMenuAutoscrollClick() {
  // The tool button shows the same action's mark.
  MainMenuAutoscroll->toggle();
}

void TFormMain::MainMenuFiltersClick() {
  // The edited filters apply from the next Start; the command is disabled
  // while a capture reads them.
  if (FormFilters != nullptr) FormFilters->exec();
}

void TFormMain::MainMenuCaptureFilterClick() {
  // Like the filters, it applies from the next Start; disabled meanwhile.
  CaptureFilterDialog dialog(this);
  dialog.SetExpression(QString::fromStdString(CaptureOptions.filter));
  if (dialog.exec() != QDialog::Accepted) return;
  CaptureOptions.filter = dialog.Expression().toStdString();
  UpdateCapturePanel();
}

void TFormMain::MainMenuRemoteCaptureClick() {
  // The source of a running capture stays what it opened.
  if (ThreadSniffer || opening_) return;
  RemoteCaptureDialog dialog(RemoteHosts, this);
  if (RemoteSource) dialog.SetEntry(RemoteSource->entry);
  if (dialog.exec() != QDialog::Accepted) return;
  ChooseRemoteSource(dialog.Choice());
}

void TFormMain::ChooseRemoteSource(const RemoteChoice& choice) {
  RememberRemoteHost(RemoteHosts, choice.entry);
  RemoteSource = choice;
  RemoteChosen = true;
  // That host alone, as its menu item would choose it.
  SeveralSources.clear();
  CaptureOptions.more_sources.clear();
  CaptureOptions.interface = choice.source;
  CaptureOptions.remote.command = choice.command;
  RebuildInterfaceMenu();
  UpdateCapturePanel();
}

void TFormMain::MainMenuExitClick() { close(); }

QString TFormMain::FAQPath() {
  // Beside the program first, so that a build tree or a portable copy shows
  // its own page; then where `make install` put it.
  const QString name = QStringLiteral("LumacapFAQ.html");
  const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(name);
  if (QFileInfo(beside).isFile()) return beside;
  const QString installed = QDir(QString::fromUtf8(kInstalledDataDir)).filePath(name);
  return QFileInfo(installed).isFile() ? installed : beside;
}

void TFormMain::MainMenuFAQClick() {
  const QString path = FAQPath();
  if (QFileInfo(path).isFile()) {
    // Without a browser that can be started the user is told where the
    // page is, rather than nothing happening.
    OpenOrExplain(this, OpenUrl, QUrl::fromLocalFile(path));
    return;
  }
  ShowMessageBox(this, QMessageBox::Warning,
                 QStringLiteral("Unable to locate file ") + path + QStringLiteral("."));
}

void TFormMain::MainMenuAboutClick() {
  try {
    // A fresh box for every showing, without an owner.
    TFormAbout about(version_.Major, version_.Minor, version_.Release, version_.Build, nullptr,
                     OpenUrl);
    about.exec();
  } catch (...) {
    // Nothing the box does may end the program.
  }
}

// ---------------------------------------------------------------------------
// Packet list and payload pane

void TFormMain::UpdateListView(std::int32_t /*packet_count*/) {
  // The store's own state is noted rather than the count the capture thread
  // saw: a Clear run between that thread's store and this call would make
  // the count too large by the rows that are gone.
  ListViewSniffer->NoteStoreChanged();
}

void TFormMain::ListViewSnifferSelectItem(int row, bool selected) {
  if (ListViewSniffer->Updating()) return;
  pane_program_line_.clear();
  if (!selected) {
    MemoPacketData->clear();
    return;
  }
  std::optional<std::string> text;
  try {
    text = model_->DetailText(row);
    if (text) pane_program_line_ = PaneProgramLine(row);
  } catch (...) {
    text.reset();
  }
  // A row whose record has just left the store shows nothing. The payload
  // text is ASCII; the program's is UTF-8, and made safe (program_text.h).
  QString shown;
  if (text) {
    if (!pane_program_line_.isEmpty()) shown = pane_program_line_ + QLatin1Char('\n');
    shown += QString::fromLatin1(text->data(), static_cast<qsizetype>(text->size()));
  }
  MemoPacketData->setPlainText(shown);
}

QString TFormMain::PaneProgramLine(int row) const {
  const std::shared_ptr<const ProgramInfo> program = model_->Program(row);
  return program && !program->text.empty() ? ProgramLine(*program) : QString();
}

void TFormMain::FollowSelectedProgram() {
  if (model_ == nullptr) return;
  const int row = ListViewSniffer->SelectedRow();
  if (row < 0 || ListViewSniffer->Updating()) return;
  // Shown anew only when it changed: that resets the pane's scrolling.
  if (PaneProgramLine(row) != pane_program_line_) ListViewSnifferSelectItem(row, true);
}

// ---------------------------------------------------------------------------
// Window events

void TFormMain::closeEvent(QCloseEvent* event) {
  try {
    if (!FindCmdLineSwitch(arguments_, kSwitchNoPromptOnClose)) {
      const QMessageBox::StandardButton answer =
          ShowMessageBox(this, QMessageBox::Question, LoadResString(kStrCloseTheApplication),
                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No);
      if (answer != QMessageBox::Yes) {
        event->ignore();
        return;
      }
    }
    if (MainMenuStop->isEnabled()) MainMenuStopClick();
    if (!SaveSettings()) {
      event->ignore();
      return;
    }
    if (overview_) overview_->close();
    event->accept();
  } catch (...) {
    event->ignore();
  }
}

void TFormMain::ApplyMemoLimit(int outer_height) {
  // The pane never takes more than a third of the window: a drag of the
  // splitter stops there, and a window made smaller shrinks a taller pane.
  const int limit = std::max(outer_height / 3, kSplitterMinSize);
  MemoPacketData->setMaximumHeight(limit);
  const QList<int> sizes = SplitterMain->sizes();
  if (sizes.size() == 2 && sizes[1] > limit) {
    SplitterMain->setSizes({sizes[0] + sizes[1] - limit, limit});
  }
}

void TFormMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // The rule counts the window's outer height, frame and title included.
  // Worked out from the edges in 64 bits: a window far off the screen must
  // not overflow an int on the way.
  const QRect outer = frameGeometry();
  const QRect inner = geometry();
  const qint64 frame = std::max<qint64>(
      0, (qint64{outer.bottom()} - outer.top()) - (qint64{inner.bottom()} - inner.top()));
  ApplyMemoLimit(static_cast<int>(std::min<qint64>(event->size().height() + frame, INT_MAX)));
}

void TFormMain::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A maximized state set before the window existed on screen takes effect
  // only when applied again.
  if (windowState() & Qt::WindowMaximized) {
    setWindowState(windowState() & ~Qt::WindowMaximized);
    setWindowState(windowState() | Qt::WindowMaximized);
  }
  DebugLog(QStringLiteral("main window shown"));
  if (!command_line_file_.isEmpty()) {
    // Once, when the window is there to show the rows and any message.
    const QString file = std::exchange(command_line_file_, QString());
    QTimer::singleShot(0, this, [this, file] {
      try {
        OpenCaptureFile(file);
      } catch (...) {
        DebugLog(QStringLiteral("opening the file named on the command line failed"));
      }
    });
  }
}

bool TFormMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == StatusBarMain) {
    if (event->type() == QEvent::MouseButtonDblClick) {
      status_bar_double_clicked_ = true;
    } else if (event->type() == QEvent::MouseButtonRelease && status_bar_double_clicked_) {
      status_bar_double_clicked_ = false;
      // Only a double click on the logo panel opens the About box.
      const int x = static_cast<QMouseEvent*>(event)->position().toPoint().x();
      if (x <= StatusPanelLogo->geometry().right()) MainMenuAboutClick();
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Helpers

QString TFormMain::StatusText() const { return StatusPanelText->text(); }

void TFormMain::SetStatusText(const QString& text) {
  StatusPanelText->setText(text);
  // Long commands block this thread; show their text before they start.
  if (StatusBarMain->isVisible()) StatusBarMain->repaint();
  emit StatusTextChanged(text);
}

bool TFormMain::CatchingUp() {
  if (!ThreadSniffer) return false;
  const std::uint64_t batched = ThreadSniffer->BatchedHandOffs();
  if (batched != batched_seen_) {
    batched_seen_ = batched;
    last_batched_.start();
  }
  constexpr qint64 kShownMilliseconds = 1000;
  return last_batched_.isValid() && !last_batched_.hasExpired(kShownMilliseconds);
}

void TFormMain::UpdateCapturePanel() {
  const int rows = model_ != nullptr ? model_->rowCount() : 0;
  QString text = rows == 1 ? QStringLiteral("1 row") : QStringLiteral("%1 rows").arg(rows);
  const bool file_rows = !rows_file_.isEmpty() && !LoadingFile();
  if (LoadingFile()) {
    // A file has no kernel to drop anything.
    text = QFileInfo(loading_file_).fileName() + QStringLiteral(": ") + text;
  } else if (file_rows) {
    // What the read came to: a cancelled read or a trimmed store must not
    // pass for the whole file.
    text = QFileInfo(rows_file_).fileName() + QStringLiteral(": ") +
           FromLocal(FileReadAccount(rows_file_stats_, static_cast<std::uint64_t>(rows),
                                     rows_file_cancelled_));
  } else if (ThreadSniffer && ThreadSniffer->SourceNames().size() > 1) {
    text = SeveralSourcesText(text);
    if (CatchingUp()) text += QStringLiteral(", catching up (rows come in batches)");
  } else if (ThreadSniffer) {
    const std::string& source = ThreadSniffer->SourceName();
    text = QString::fromLocal8Bit(source.data(), static_cast<qsizetype>(source.size())) +
           QStringLiteral(": ") + text +
           QStringLiteral(", %1 dropped by the kernel").arg(ThreadSniffer->Stats().kernel_dropped);
    if (CatchingUp()) text += QStringLiteral(", catching up (rows come in batches)");
  } else if (SeveralSources.size() > 1) {
    // Where the next Start captures.
    QString names;
    for (const SourceOffer& each : SeveralSources) {
      if (!names.isEmpty()) names += QStringLiteral(", ");
      names += each.remote ? FromLocal(each.remote->target.Label()) : FromLocal(each.interface);
    }
    text = names + QStringLiteral(": ") + text;
  } else if (RemoteChosen && RemoteSource) {
    // Where the next Start captures: another host is worth saying before.
    text = FromLocal(RemoteSource->target.Label()) + QStringLiteral(": ") + text;
  }
  shown_catching_up_ = ThreadSniffer && !LoadingFile() && CatchingUp();
  const auto shown = [](const std::string& filter) {
    constexpr int kShownFilter = 60;
    QString cut = QString::fromStdString(filter).simplified();
    if (cut.size() > kShownFilter) cut = cut.left(kShownFilter - 3) + QStringLiteral("...");
    return cut;
  };
  // The filter shown is the one the next capture takes, which is the
  // running capture's own: it cannot be changed while one runs. A file's
  // rows read with another filter say which, and when the new one applies.
  const std::string& filter = CaptureOptions.filter;
  if (file_rows && rows_file_filter_ != filter) {
    text += HasCaptureFilter(rows_file_filter_)
                ? QStringLiteral(", read with filter: ") + shown(rows_file_filter_)
                : QStringLiteral(", read without a filter");
    text += HasCaptureFilter(filter) ? QStringLiteral("; filter ") + shown(filter) +
                                           QStringLiteral(" from the next Start or Open")
                                     : QStringLiteral("; no filter from the next Start or Open");
  } else if (HasCaptureFilter(filter)) {
    text += QStringLiteral(", filter: ") + shown(filter);
  }
  StatusPanelCapture->setToolTip(HasCaptureFilter(filter) ? QStringLiteral("Capture filter: ") +
                                                                QString::fromStdString(filter)
                                                          : QString());
  StatusPanelCapture->setText(text);
}

QString TFormMain::SeveralSourcesText(const QString& rows) {
  // "lo, web1:eth0: 1234 rows, dropped by the kernel: lo 0, web1:eth0 12",
  // then why any source ended while the others go on.
  QString names, drops, ended;
  sources_ended_shown_ = 0;
  for (const SourceState& each : ThreadSniffer->SourceStates()) {
    const QString name = FromLocal(each.name);
    if (!names.isEmpty()) {
      names += QStringLiteral(", ");
      drops += QStringLiteral(", ");
    }
    names += name;
    drops += name + QLatin1Char(' ') + QString::number(each.kernel_dropped);
    if (!each.ended) continue;
    ++sources_ended_shown_;
    if (!ended.isEmpty()) ended += QStringLiteral("; ");
    ended += FromLocal(each.end_reason);
  }
  QString text =
      names + QStringLiteral(": ") + rows + QStringLiteral(", dropped by the kernel: ") + drops;
  if (!ended.isEmpty()) text += QStringLiteral("; ended: ") + ended;
  return text;
}

void TFormMain::SetCapturing(bool capturing) {
  // The tool buttons follow their menu items' actions.
  MainMenuStart->setEnabled(!capturing);
  MainMenuStop->setEnabled(capturing);
  MainMenuFilters->setEnabled(!capturing);
  MainMenuCaptureFilter->setEnabled(!capturing);
  MainMenuRemoteCapture->setEnabled(!capturing);
  // A file is read like a capture: one at a time, and not beside a capture.
  MainMenuOpenCapture->setEnabled(!capturing);
  // The capture holds the interface it opened until it stops.
  MainMenuInterface->menuAction()->setEnabled(!capturing);
  if (capturing) SetExportEnabled(false);
}

void TFormMain::SetExportEnabled(bool enabled) {
  MainMenuExport->setEnabled(enabled);
  MainMenuSaveCapture->setEnabled(enabled);
}

void TFormMain::DebugLog(const QString& text) const {
  if (!debug_mode_) return;
  std::fprintf(stderr, "lumacap: %s\n", text.toLocal8Bit().constData());
  std::fflush(stderr);
}

}  // namespace lumacap
