#include "capture_helper/setup_failure.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <system_error>

namespace lumacap::helper {

SetupFailure Failure(std::string_view step, std::int32_t code, std::string_view reason) {
  SetupFailure failure;
  failure.code = code != 0 ? code : PCAP_ERROR;
  failure.text.reserve(step.size() + 8 + reason.size());
  failure.text.append(step).append(" ERROR: ").append(reason);
  return failure;
}

std::int32_t CodeAfter(int status) {
  return errno != 0 ? errno : (status != 0 ? status : PCAP_ERROR);
}

std::string ErrnoText(int error) { return std::generic_category().message(error); }

}  // namespace lumacap::helper
