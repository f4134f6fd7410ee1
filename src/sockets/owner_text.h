#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/display_text.h"

// The texts a row shows for the owner of its flow's socket.

namespace lumacap::sockets {

// Longest displayed process or user name, in bytes; longer ones are cut at a
// character and end in "…".
inline constexpr std::size_t kOwnerNameLimit = 64;

// "firefox (4242)".
std::string ProcessOwnerText(std::string_view name, pid_t pid);

// The user's name from the user database; empty when it holds none.
std::string UserName(std::uint32_t uid);

// "user root"; the number when the user has no name ("user 1234").
std::string UserOwnerText(std::uint32_t uid);

}  // namespace lumacap::sockets
