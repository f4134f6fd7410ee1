#pragma once

#include <optional>
#include <string>

#include "capture_helper/setup_failure.h"

namespace lumacap::helper {

// Reads the capture filter expression from `fd` to its end. An expression
// longer than kMaxCaptureFilter is not read beyond one byte more than that,
// so the compile step refuses it without the helper holding all of it.
// Nothing when reading failed (`failure` set, "read()" step) or a stop
// signal came first (StopRequested(), `failure` untouched).
std::optional<std::string> ReadFilterExpression(int fd, SetupFailure& failure);

}  // namespace lumacap::helper
