#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumacap::helper {

// libpcap's pseudo-interface that captures on all interfaces at once.
inline constexpr std::string_view kAnyInterface = "any";

// Why `name` cannot be an interface name, or nothing when it can be one.
// Pure: whether the interface exists is InterfaceExists()'s question. The
// name comes from an unprivileged caller, so it is checked before any
// privileged call sees it: non-empty, at most IFNAMSIZ - 1 bytes, no '/'
// or ':', no whitespace, control or non-ASCII byte, not "." or "..".
std::optional<std::string> CheckInterfaceName(std::string_view name);

// Whether the system has an interface of this (checked) name; "any" always.
bool InterfaceExists(const std::string& name);

}  // namespace lumacap::helper
