#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumacap::helper {

// A set-up step that failed: a non-zero code (errno where the system set
// one, else libpcap's status code) and the text step + " ERROR: " + reason,
// as the capture has always reported them.
struct SetupFailure {
  std::int32_t code = 0;
  std::string text;
};

SetupFailure Failure(std::string_view step, std::int32_t code, std::string_view reason);

// errno where the failing call left one, else `status` (libpcap's, or
// PCAP_ERROR when that is 0 too). Clear errno before the call.
std::int32_t CodeAfter(int status);

// The system's text for an errno value.
std::string ErrnoText(int error);

}  // namespace lumacap::helper
