#include "gui/program_text.h"

#include <limits>
#include <string>

#include "core/display_text.h"

namespace lumacap {

QString ShownProgramText(std::string_view text) {
  // Without a limit: the texts were cut where they were made.
  const std::string shown = DisplayText(text, std::numeric_limits<std::size_t>::max());
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

QString ProgramLine(const ProgramInfo& program) {
  QString line = QStringLiteral("Program: ") + ShownProgramText(program.text);
  if (!program.command_line.empty()) {
    line += QStringLiteral(", command line: ") + ShownProgramText(program.command_line);
  }
  return line;
}

}  // namespace lumacap
