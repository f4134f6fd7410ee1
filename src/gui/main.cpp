// The desktop program's entry: one instance per user, the main window, the
// message loop.

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "core/standard_descriptors.h"
#include "gui/command_line_switches.h"
#include "gui/form_filters.h"
#include "gui/form_main.h"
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

}  // namespace

int main(int argc, char* argv[]) {
  using namespace lumacap;

  // Before anything is opened: the lock, a settings file or a capture must
  // never become standard output or error.
  if (!OpenStandardDescriptors()) return 1;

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
  if (instance.state() == SingleInstanceLock::State::HeldElsewhere) {
    // The running instance is left alone.
    ShowMessageBox(nullptr, QMessageBox::Warning,
                   QStringLiteral("Application is already running!"));
    return 0;
  }
  if (FindCmdLineSwitch(arguments, kSwitchDebug)) {
    std::fprintf(stderr, "lumacap: instance lock %s: %s\n", instance.path().c_str(),
                 instance.state() == SingleInstanceLock::State::Acquired ? "held" : "unavailable");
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
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowMessageBox(nullptr, QMessageBox::Critical, QString::fromLocal8Bit(e.what()));
  } catch (...) {
    ShowMessageBox(nullptr, QMessageBox::Critical, QStringLiteral("Unexpected failure."));
  }
  instance.Release();
  return 0;
}
