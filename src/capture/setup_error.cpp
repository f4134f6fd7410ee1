/*
 * Builds SetupError values whose code is never zero, falling back to libpcap's generic error.
 */
#include "capture/setup_error.h"

#include <pcap/pcap.h>

#include <cerrno>

namespace lumacap {

SetupError Failure(std::string_view step, std::int32_t code, std::string_view reason) {
  SetupError error;
  error.code = code != 0 ? code : PCAP_ERROR;
  // Eight is the length of " ERROR: ", so the text is allocated once.
  error.text.reserve(step.size() + 8 + reason.size());
  error.text.append(step).append(" ERROR: ").append(reason);
  return error;
}

std::int32_t CodeAfter(int status) {
  return errno != 0 ? errno : (status != 0 ? status : PCAP_ERROR);
}

SetupError Cancelled() { return Failure("set-up", ECANCELED, "cancelled"); }

}  // namespace lumacap
