// The main window's work with files: the settings it loads at start-up and
// saves at close, and the Export command.

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <exception>

#include "core/export/export_file.h"
#include "core/settings/settings_file.h"
#include "gui/form_main.h"
#include "gui/message_box.h"
#include "gui/packet_list_model.h"
#include "gui/wait_cursor.h"

namespace lumacap {

namespace {

std::string LocalPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString FromLocal(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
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
  ToolButtonAutoscroll->setChecked(MainMenuAutoscroll->isChecked());
  Filters = settings.Filters;

  // The stored rectangle is the window's normal one, frame excluded, as
  // SaveSettings writes it; setting it as the geometry (not moving the frame)
  // brings the window back exactly where it was. Set before the window is
  // first shown, it takes precedence over the window system's own choice.
  const WindowPlacement& w = settings.Window;
  setGeometry(w.Left, w.Top, w.Width, w.Height);
  // The maximized state is applied again when the window is first shown.
  setWindowState(w.Maximized ? (windowState() | Qt::WindowMaximized)
                             : (windowState() & ~Qt::WindowMaximized));

  ChosenInterface = settings.Interface;
  RebuildInterfaceMenu();
}

bool TFormMain::SaveSettings() {
  AppSettings settings;
  settings.Autoscroll = MainMenuAutoscroll->isChecked();
  settings.Filters = Filters;
  settings.Interface = ChosenInterface;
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
        ShowMessageBox(this, QMessageBox::Warning, FromLocal(ExportFailureMessage(result.reason)));
      }
    }
  } catch (const std::exception& e) {
    ShowMessageBox(this, QMessageBox::Warning, FromLocal(ExportFailureMessage(e.what())));
  }
  SetStatusText(QStringLiteral("Ready."));
}

}  // namespace lumacap
