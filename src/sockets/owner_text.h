#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The texts a row shows for the owner of its flow's socket.

namespace lumacap::sockets {

// Longest displayed process or user name, in bytes; longer ones are cut at a
// character and end in "…".
inline constexpr std::size_t kOwnerNameLimit = 64;

// Bytes as shown: valid UTF-8 as it is, except characters that would break or
// reorder the line (C0 and C1 controls, DEL, line and paragraph separators,
// bidirectional embeddings, overrides and isolates); those, and bytes that are
// not valid UTF-8, as "<" + upper-case hex without leading zeros + ">", as the
// payload is shown. At most `limit` bytes: a longer text is cut before a
// character or escape that would cross it, and "…" follows (within the
// limit; a limit below 3 counts as 3).
std::string DisplayText(std::string_view bytes, std::size_t limit);

// "firefox (4242)".
std::string ProcessOwnerText(std::string_view name, pid_t pid);

// The user's name from the user database; empty when it holds none.
std::string UserName(std::uint32_t uid);

// "user root"; the number when the user has no name ("user 1234").
std::string UserOwnerText(std::uint32_t uid);

}  // namespace lumacap::sockets
