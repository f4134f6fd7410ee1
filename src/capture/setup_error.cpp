#include "capture/setup_error.h"

#include <pcap/pcap.h>

namespace lumacap {

SetupError Failure(std::string_view step, std::int32_t code, std::string_view reason) {
  SetupError error;
  error.code = code != 0 ? code : PCAP_ERROR;
  error.text.reserve(step.size() + 8 + reason.size());
  error.text.append(step).append(" ERROR: ").append(reason);
  return error;
}

}  // namespace lumacap
