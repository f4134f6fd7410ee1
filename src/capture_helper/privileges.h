#pragma once

#include <optional>

#include "capture_helper/setup_failure.h"

namespace lumacap::helper {

// Gives up every privilege for good: real ids for all three user and group
// ids, an empty bounding set where we may change it, empty effective,
// permitted, inheritable and ambient capability sets, and no_new_privs.
// Then checks that nothing is left. Nothing on success; a failure means the
// program must end without touching traffic.
std::optional<SetupFailure> DropPrivileges();

}  // namespace lumacap::helper
