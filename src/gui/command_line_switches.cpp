#include "gui/command_line_switches.h"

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

}  // namespace lumacap
