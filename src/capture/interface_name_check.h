#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumacap {

// Shared by the capture layer and the capture helper: it needs nothing but
// the C library.

// Why `name` cannot be an interface name, or nothing when it can be one.
// Pure: whether the interface exists is another question. The name comes
// from an unprivileged caller (or goes to a far host's shell), so it is
// checked before anything sees it: non-empty, at most IFNAMSIZ - 1 bytes, no
// '/' or ':', no whitespace, control or non-ASCII byte, not "." or "..".
std::optional<std::string> CheckInterfaceName(std::string_view name);

}  // namespace lumacap
