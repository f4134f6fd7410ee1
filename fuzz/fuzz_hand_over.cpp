// Arbitrary bytes from the local socket as a second start's message: reading
// them never crashes, what is taken is exactly a message a second start could
// have sent, and a message arriving in pieces is never refused half-way.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gui/hand_over_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumacap;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HandOverRead read = DecodeHandOver(bytes);
  if (read.state == HandOverRead::State::Complete && EncodeHandOver(read.files) != bytes) {
    std::abort();
  }
  if (read.state != HandOverRead::State::Invalid) {
    for (std::size_t cut = 0; cut < size; ++cut) {
      if (DecodeHandOver(bytes.substr(0, cut)).state != HandOverRead::State::Incomplete) {
        std::abort();
      }
    }
  }
  return 0;
}
