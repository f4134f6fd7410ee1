// The main window's work with files: the settings it loads at start-up and
// saves at close, and the Export command. Capture files are in
// form_main_capture_files.cpp.

#include <sys/stat.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>

#include "core/export/export_file.h"
#include "core/floor_half.h"
#include "core/settings/ini_file.h"
#include "core/settings/settings_file.h"
#include "gui/form_main.h"
#include "gui/local_text.h"
#include "gui/message_box.h"
#include "gui/packet_list_model.h"
#include "gui/wait_cursor.h"

namespace lumacap {

namespace {

// Whether the settings this run read hold a placement of the window: the
// file itself, or the seed it is made from while it does not exist. A
// maximized state alone leaves the normal placement to be chosen.
bool HoldsPlacement(const SettingsChoice& choice) {
  struct stat st {};
  const bool path_exists = !choice.path.empty() && ::lstat(choice.path.c_str(), &st) == 0;
  const std::string& read = path_exists ? choice.path : choice.seed;
  if (read.empty()) return false;
  const IniFile ini = IniFile::Load(read);
  for (const char* key : {"Left", "Top", "Width", "Height"}) {
    if (ini.Get("WINDOW", key).has_value()) return true;
  }
  return false;
}

}  // namespace

void TFormMain::LoadSettings() {
  // The one place of the settings for this run: beside the program when it
  // may be written there and the program is not the installed one, else the
  // user's own file.
  const QString executable = ExecutablePathForSettings ? ExecutablePathForSettings()
                                                       : QCoreApplication::applicationFilePath();
  const SettingsChoice choice =
      ChooseSettingsPath(LocalPath(executable), SettingsFoldersOfThisProcess());
  SettingsPath = choice.path;
  DebugLog(QStringLiteral("settings file: ") + FromLocal(SettingsPath));

  // The stored size must fit between the window's minimum and the primary
  // screen; without a screen only the minimum fits.
  ScreenMetrics metrics{minimumWidth(), minimumHeight(), minimumWidth(), minimumHeight()};
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    metrics.ScreenWidth = screen->size().width();
    metrics.ScreenHeight = screen->size().height();
  }
  IgnoredSettings ignored;
  const AppSettings settings = LoadChosenSettings(choice, metrics, &ignored);
  if (!ignored.reason.empty()) {
    // Said once, when the window is up: the defaults apply for this run.
    const QString text = QStringLiteral("The settings in ") + FromLocal(ignored.path) +
                         QStringLiteral(" were not read: ") + FromLocal(ignored.reason) +
                         QStringLiteral(". The defaults apply.");
    DebugLog(text);
    QTimer::singleShot(0, this, [this, text] { ShowMessageBox(this, QMessageBox::Warning, text); });
  }

  MainMenuAutoscroll->setChecked(settings.Autoscroll);
  Filters = settings.Filters;
  ListViewSniffer->SetProgramColumnShown(settings.ProgramColumn);
  MainMenuResolveNames->setChecked(settings.ResolveHostNames);
  MainMenuShowNames->setChecked(settings.ShowHostNames);

  // The stored rectangle is the window's normal one, frame excluded, as
  // SaveSettings writes it; setting it as the geometry (not moving the frame)
  // brings the window back exactly where it was. Set before the window is
  // first shown, it takes precedence over the window system's own choice.
  const WindowPlacement& w = settings.Window;
  setGeometry(w.Left, w.Top, w.Width, w.Height);
  if (!ignored.reason.empty() || !HoldsPlacement(choice)) PlaceForFirstRun();
  // The maximized state is applied again when the window is first shown.
  setWindowState(w.Maximized ? (windowState() | Qt::WindowMaximized)
                             : (windowState() & ~Qt::WindowMaximized));

  ChosenInterface = settings.Interface;
  RebuildInterfaceMenu();
  // Checked when a capture starts or a file is opened: a wrong one written
  // into the file by hand says so there.
  CaptureOptions.filter = settings.CaptureFilter;
  RemoteHosts = settings.RemoteHosts;
}

void TFormMain::PlaceForFirstRun() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // Every column in full where the screen is wide enough: the list's
  // columns, its frame and a vertical scroll bar.
  const int columns = ListViewSniffer->ColumnsWidth() + 2 * ListViewSniffer->frameWidth() +
                      style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 4;
  const int width = std::clamp(std::max(area.width() * 2 / 3, columns), minimumWidth(),
                               std::max(area.width(), minimumWidth()));
  const int height =
      std::clamp(area.height() * 2 / 3, minimumHeight(), std::max(area.height(), minimumHeight()));
  setGeometry(area.x() + static_cast<int>(FloorHalf(area.width() - width)),
              area.y() + static_cast<int>(FloorHalf(area.height() - height)), width, height);
}

bool TFormMain::SaveSettings() {
  AppSettings settings;
  settings.Autoscroll = MainMenuAutoscroll->isChecked();
  settings.Filters = Filters;
  settings.Interface = ChosenInterface;
  settings.CaptureFilter = CaptureOptions.filter;
  settings.ProgramColumn = ListViewSniffer->ProgramColumnShown();
  settings.ResolveHostNames = MainMenuResolveNames->isChecked();
  settings.ShowHostNames = MainMenuShowNames->isChecked();
  settings.RemoteHosts = RemoteHosts;
  // While maximized only that state is written: the file keeps the normal
  // placement of the last save made in the normal state.
  settings.Window.Maximized = isMaximized();
  if (!settings.Window.Maximized) {
    const QRect normal = normalGeometry();
    settings.Window.Left = normal.x();
    settings.Window.Top = normal.y();
    // Never below the minimum, which the next start would refuse anyway.
    settings.Window.Width = std::max(normal.width(), minimumWidth());
    settings.Window.Height = std::max(normal.height(), minimumHeight());
  }

  // Without a configuration folder of the user's (no home) there is nowhere
  // to keep them, and that must not keep the window open.
  if (SettingsPath.empty()) return true;
  FileResult result;
  try {
    result = lumacap::SaveSettings(SettingsPath, settings);
  } catch (const std::exception& e) {
    result = {false, e.what()};
  }
  if (result.ok) return true;
  DebugLog(QStringLiteral("settings not saved: ") + FromLocal(result.reason));
  ShowMessageBox(this, QMessageBox::Warning,
                 FromLocal(SaveFailureMessage(SettingsPath, result.reason)));
  return false;
}

void TFormMain::MainMenuExportClick() {
  try {
    const QString chosen = AskExportFileName ? AskExportFileName(LastExportFileName) : QString();
    if (!chosen.isEmpty()) {
      WaitCursor wait;
      SetStatusText(QStringLiteral("Exporting..."));
      LastExportFileName = chosen;
      // Every row the list shows, oldest first; the file is replaced only
      // when all of them were written.
      const FileResult result = ExportPackets(LocalPath(chosen), *PacketList, model_->rowCount());
      if (!result.ok) {
        wait.Restore();
        // The reason names the file, as the system's own messages do
        // ("/home/u/out.tsv: Permission denied").
        ShowMessageBox(this, QMessageBox::Warning,
                       FromLocal(ExportFailureMessage(LocalPath(chosen) + ": " + result.reason)));
      }
    }
  } catch (const std::exception& e) {
    ShowMessageBox(this, QMessageBox::Warning, FromLocal(ExportFailureMessage(e.what())));
  }
  SetStatusText(QStringLiteral("Ready."));
}

}  // namespace lumacap
