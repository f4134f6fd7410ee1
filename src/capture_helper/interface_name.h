#pragma once

#include <string>
#include <string_view>

#include "capture/interface_name_check.h"

namespace lumacap::helper {

// libpcap's pseudo-interface that captures on all interfaces at once.
inline constexpr std::string_view kAnyInterface = "any";

// The check of a name that comes from an unprivileged caller, before any
// privileged call sees it; shared with the programs, which check a far
// host's interface name the same way before it goes to that host's shell.
using lumacap::CheckInterfaceName;

// Whether the system has an interface of this (checked) name; "any" always.
bool InterfaceExists(const std::string& name);

}  // namespace lumacap::helper
