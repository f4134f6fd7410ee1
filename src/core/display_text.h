#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumacap {

// Texts that come from outside (a process's name, a capture file's comment)
// shown on one line of the list or the payload pane.

// Bytes as shown: valid UTF-8 as it is, except characters that would break or
// reorder the line (C0 and C1 controls, DEL, line and paragraph separators,
// bidirectional embeddings, overrides and isolates); those, and bytes that are
// not valid UTF-8, as "<" + upper-case hex without leading zeros + ">", as the
// payload is shown. At most `limit` bytes: a longer text is cut before a
// character or escape that would cross it, and "…" follows (within the
// limit; a limit below 3 counts as 3).
std::string DisplayText(std::string_view bytes, std::size_t limit);

}  // namespace lumacap
