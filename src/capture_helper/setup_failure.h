#pragma once

#include <string>

#include "capture/setup_error.h"

namespace lumacap::helper {

// A set-up step that failed, reported as the capture has always reported
// them: step + " ERROR: " + reason with errno or libpcap's status.
using SetupFailure = SetupError;
using lumacap::CodeAfter;
using lumacap::Failure;

// The system's text for an errno value.
std::string ErrnoText(int error);

}  // namespace lumacap::helper
