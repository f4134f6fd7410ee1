// The desktop program's entry: one instance per user, the main window, the
// message loop.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/standard_descriptors.h"
#include "gui/askpass_mode.h"
#include "gui/command_line_switches.h"
#include "gui/form_filters.h"
#include "gui/form_main.h"
#include "gui/hand_over_message.h"
#include "gui/hand_over_socket.h"
#include "gui/handed_over_files.h"
#include "gui/message_box.h"
#include "gui/program_images.h"
#include "gui/single_instance_lock.h"
#include "lumacap/version.h"

namespace {

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Without a display Qt gives up with an abort and advice to reinstall; on a
// server a plain word and the way on serve better.
bool HasSomewhereToShowTheWindow(int argc, char* argv[]) {
  if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM")) return true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return true;
    }
  }
  return false;
}

// --help and --version answer without a window, so also where there is no
// display. Taken from the raw arguments: Qt is not running yet.
bool AnsweredWithoutWindow(int argc, char* argv[]) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(QString::fromLocal8Bit(argv[i]));
  QString text;
  switch (lumacap::RequestedAtStart(arguments)) {
    case lumacap::StartRequest::Window:
      return false;
    case lumacap::StartRequest::Help:
      text = lumacap::HelpText();
      break;
    case lumacap::StartRequest::Version:
      text = lumacap::VersionLine();
      break;
  }
  std::fputs(text.toLocal8Bit().constData(), stdout);
  std::fflush(stdout);
  return true;
}

// The capture files of a second start, as absolute paths in the system's
// encoding: the running instance has its own working folder. Empty when
// there are none or one cannot be made absolute.
std::vector<std::string> FilesToHandOver(const QStringList& arguments) {
  std::vector<std::string> files;
  const QString here = QDir::currentPath();
  for (const QString& file : lumacap::CaptureFileArguments(arguments)) {
    if (files.size() == lumacap::kHandOverMaxFiles) break;
    if (!file.startsWith(u'/') && !here.startsWith(u'/')) return {};
    const QString absolute = file.startsWith(u'/') ? file : QDir(here).filePath(file);
    files.push_back(QFile::encodeName(absolute).toStdString());
  }
  return files;
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace lumacap;

  // Before anything is opened: the lock, a settings file or a capture must
  // never become standard output or error.
  if (!OpenStandardDescriptors()) return 1;
  // Now, before anything could replace the file.
  RememberOwnProgram();

  std::string prompt;
  if (AskpassRequested(argc, argv, prompt)) {
    if (!HasSomewhereToShowTheWindow(1, argv)) {
      std::fprintf(stderr, "lumacap: no display to ask for the SSH log-in's answer on.\n");
      return 1;
    }
    return RunAskpass(argv[0], prompt);
  }

  if (AnsweredWithoutWindow(argc, argv)) return std::ferror(stdout) ? 1 : 0;

  if (!HasSomewhereToShowTheWindow(argc, argv)) {
    std::fprintf(stderr,
                 "lumacap: no display to show the window on (neither DISPLAY nor "
                 "WAYLAND_DISPLAY is set).\n"
                 "On a machine without a desktop use lumacap-cli; to run the window "
                 "without a screen set QT_QPA_PLATFORM=offscreen.\n");
    return 1;
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(kAppTitle));
  QApplication::setWindowIcon(ProgramIcon());
  const QStringList arguments = QCoreApplication::arguments().mid(1);

  SingleInstanceLock instance(SingleInstanceLock::PathFor(kAppTitle));
  const std::string socket_path = HandOverSocketPath(instance.path());
  if (instance.state() == SingleInstanceLock::State::HeldElsewhere) {
    // Files named here are opened by the running window rather than lost;
    // without any, or when it cannot be reached, the running instance is
    // left alone.
    const std::vector<std::string> files = FilesToHandOver(arguments);
    if (!files.empty() && HandOverToRunningInstance(socket_path, files)) return 0;
    ShowMessageBox(nullptr, QMessageBox::Warning,
                   QStringLiteral("Application is already running!"));
    return 0;
  }
  // Listening from the moment the lock is ours, so that a second start
  // never finds the lock taken and nobody to hand its files to; it waits
  // in the queue until the window is there.
  std::unique_ptr<HandOverListener> listener;
  if (instance.state() == SingleInstanceLock::State::Acquired) {
    listener = std::make_unique<HandOverListener>(socket_path);
  }
  if (FindCmdLineSwitch(arguments, kSwitchDebug)) {
    std::fprintf(stderr, "lumacap: instance lock %s: %s\n", instance.path().c_str(),
                 instance.state() == SingleInstanceLock::State::Acquired ? "held" : "unavailable");
    if (listener) {
      std::fprintf(stderr, "lumacap: hand-over socket %s: %s\n", socket_path.c_str(),
                   listener->Listening() ? "listening" : listener->Problem().c_str());
    }
  }

  try {
    TFormMain form(arguments);
    // Made once and kept hidden; the Filters command shows it modally. The
    // main window owns it.
    form.FormFilters = new TFormFilters(form.Filters, &form);
    if (FindCmdLineSwitch(arguments, kSwitchMinimize)) {
      // Shown only as an entry in the task bar until the user restores it;
      // a capture started by AUTOSTART runs meanwhile.
      form.showMinimized();
    } else {
      form.show();
    }
    if (listener) {
      QPointer<HandedOverFiles> handed_over = new HandedOverFiles(form);
      listener->Start([handed_over](const QStringList& files) {
        try {
          if (handed_over) handed_over->Open(files);
        } catch (...) {
          // The window goes on as it was.
        }
      });
    }
    QApplication::exec();
    // Closed while the window and its files are still there.
    if (listener) listener->Close();
  } catch (const std::exception& e) {
    ShowMessageBox(nullptr, QMessageBox::Critical, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("Unexpected failure."));
  }
  // The socket goes before the lock: once the lock is free, the next
  // instance makes its own socket, which must not be removed here.
  listener.reset();
  instance.Release();
  return 0;
}
