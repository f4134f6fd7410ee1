/*
 * Maps an errno value to the standard library's generic message text.
 */
#include "capture_helper/setup_failure.h"

#include <system_error>

namespace lumacap::helper {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

}  // namespace lumacap::helper
