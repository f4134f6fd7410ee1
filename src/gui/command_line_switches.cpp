#include "gui/command_line_switches.h"

#include <QFileInfo>

namespace lumacap {

bool FindCmdLineSwitch(const QStringList& arguments, QStringView name) {
  for (const QString& argument : arguments) {
    if (argument.size() < 2) continue;
    const QChar prefix = argument.front();
    if (prefix != u'-' && prefix != u'/') continue;
    if (QStringView(argument).mid(1).compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool FindCmdLineSwitch(const QStringList& arguments, const char* name) {
  return FindCmdLineSwitch(arguments, QStringView(QString::fromLatin1(name)));
}

QString CaptureFileArgument(const QStringList& arguments) {
  static const char* const kSwitches[] = {kSwitchMinimize, kSwitchDebug, kSwitchAutostart,
                                          kSwitchNoPromptOnClose};
  for (const QString& argument : arguments) {
    if (argument.isEmpty() || argument.startsWith(u'-')) continue;
    bool is_switch = false;
    for (const char* name : kSwitches) is_switch = is_switch || FindCmdLineSwitch({argument}, name);
    if (is_switch) continue;
    const bool slash_word = argument.startsWith(u'/') && argument.indexOf(u'/', 1) < 0;
    if (slash_word && !QFileInfo::exists(argument)) continue;
    return argument;
  }
  return {};
}

}  // namespace lumacap
