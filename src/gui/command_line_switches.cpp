/*
 * Reads the program's arguments. A switch is "-" or "/" followed by its name in any case, and "--"
 * ends the switches. FindCmdLineSwitch tests for one switch. CaptureFileArguments keeps every word
 * that is not one of the four known switches, and every word after "--". RequestedAtStart checks
 * for help or version before a window is made. HelpText and VersionLine give what is printed then.
 */
#include "gui/command_line_switches.h"

#include "gui/app_version.h"

namespace lumacap {

namespace {

const QString kEndOfSwitches = QStringLiteral("--");

bool IsSwitch(const QString& argument, QStringView name) {
  // A lone "-" or "/" is too short to be a switch, so it is left to be read as a file name.
  if (argument.size() < 2) return false;
  const QChar prefix = argument.front();
  if (prefix != u'-' && prefix != u'/') return false;
  // The rest is compared without regard to case: IsSwitch("/debug", u"DEBUG") is true.
  return QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0;
}

// Only the four known switches count here, so an unknown dashed word such as "-x" is kept as a
// capture file.
bool IsAnySwitch(const QString& argument) {
  static const char* const kSwitches[] = {kSwitchMinimize, kSwitchDebug, kSwitchAutostart,
                                          kSwitchNoPromptOnClose};
  for (const char* name : kSwitches) {
    if (IsSwitch(argument, QString::fromLatin1(name))) return true;
  }
  return false;
}

}  // namespace

bool FindCmdLineSwitch(const QStringList& arguments, QStringView name) {
  for (const QString& argument : arguments) {
    // The search stops at "--", so a file named like a switch after it never turns that switch on.
    if (argument == kEndOfSwitches) return false;
    if (IsSwitch(argument, name)) return true;
  }
  return false;
}

bool FindCmdLineSwitch(const QStringList& arguments, const char* name) {
  return FindCmdLineSwitch(arguments, QStringView(QString::fromLatin1(name)));
}

QStringList CaptureFileArguments(const QStringList& arguments) {
  QStringList files;
  bool switches_ended = false;
  for (const QString& argument : arguments) {
    // An empty word names no file (a script's unset variable).
    if (argument.isEmpty()) continue;
    // Only the first "--" ends the switches: ["a.pcap", "--", "--"] yields ["a.pcap", "--"].
    if (!switches_ended && argument == kEndOfSwitches) {
      switches_ended = true;
      continue;
    }
    if (switches_ended || !IsAnySwitch(argument)) files.push_back(argument);
  }
  return files;
}

QString CaptureFileArgument(const QStringList& arguments) {
  const QStringList files = CaptureFileArguments(arguments);
  return files.isEmpty() ? QString() : files.front();
}

StartRequest RequestedAtStart(const QStringList& arguments) {
  for (const QString& argument : arguments) {
    // Help and version are matched exactly, in lower case, unlike the switches. The first one
    // found decides, so "--version --help" asks for the version.
    if (argument == kEndOfSwitches) break;
    if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
      return StartRequest::Help;
    }
    if (argument == QStringLiteral("--version")) return StartRequest::Version;
  }
  return StartRequest::Window;
}

QString HelpText() {
  return QStringLiteral(
      "Usage: lumacap [SWITCH...] [CAPTURE-FILE]\n"
      "       lumacap --help | --version\n"
      "\n"
      "Shows the IPv4 and IPv6 traffic of this machine, one row per datagram.\n"
      "\n"
      "  CAPTURE-FILE      a pcap or pcapng file to open once the window is shown;\n"
      "                    while Lumacap runs already, its window opens the file\n"
      "  -MINIMIZE         start with the window minimized\n"
      "  -DEBUG            write diagnostics to standard error\n"
      "  -AUTOSTART        start capturing at once\n"
      "  -NOPROMPTONCLOSE  close the window without asking first\n"
      "  -h, --help        print this help and end\n"
      "  --version         print the version and end\n"
      "\n"
      "A switch begins with \"-\" or \"/\" and its case does not matter\n"
      "(/autostart is -AUTOSTART). Any other argument is a capture file, and so\n"
      "is every argument after \"--\".\n"
      "Lumacap runs once per user: a second start with a capture file hands the\n"
      "file to the running window and ends.\n");
}

QString VersionLine() {
  return QStringLiteral("lumacap ") + QString::fromStdString(AppVersionText()) + QLatin1Char('\n');
}

}  // namespace lumacap
