#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumacap {

// Shared by the capture layer and the capture helper: it needs nothing but
// libpcap's header.

// A set-up step that failed: a non-zero code (errno where the system set
// one, else libpcap's status code) and the text step + " ERROR: " + reason.
struct SetupError {
  std::int32_t code = 0;
  std::string text;
  // Set when the failure is a capture file's that cannot be read: what is
  // wrong with it, in words ("the file is empty"), which is what the
  // programs tell their user instead of the step.
  std::string file_problem{};
};

// The failure of one step; a code of 0 becomes libpcap's generic error.
SetupError Failure(std::string_view step, std::int32_t code, std::string_view reason);

// The set-up was abandoned on request (the desktop program's Cancel):
// ECANCELED, "set-up ERROR: cancelled". Nobody is shown it.
SetupError Cancelled();

// errno where the failing call left one, else `status` (libpcap's, or
// PCAP_ERROR when that is 0 too). Clear errno before the call.
std::int32_t CodeAfter(int status);

}  // namespace lumacap
