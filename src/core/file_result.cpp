/*
 * Turns an errno value into its message through the generic error category.
 */
#include "core/file_result.h"

#include <system_error>

namespace lumacap {

std::string ErrnoText(int error) { return std::generic_category().message(error); }

}  // namespace lumacap
