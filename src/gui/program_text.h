#pragma once

#include <QString>
#include <string_view>

#include "core/program_table.h"

namespace lumacap {

// A program's text as the packet list and the payload pane show it. The
// texts are UTF-8: a process name is shown as the system has it, and a cut
// one ends in "…". Whatever would break or reorder the line (control
// characters, line separators, bidirectional overrides) and bytes that are
// not UTF-8 are shown as "<HEX>", as the sockets layer writes them; a text
// from elsewhere (a capture file) is made safe the same way.
QString ShownProgramText(std::string_view text);

// The payload pane's first line for a row whose program is known, without
// its line break: "Program: curl (4242), command line: curl -s URL"; without
// ", command line: ..." when the command line is not known.
QString ProgramLine(const ProgramInfo& program);

}  // namespace lumacap
