#pragma once

#include <cstdint>
#include <string_view>

#include "core/fixed_text.h"

namespace lumacap {

// When a datagram was seen: the kernel's receive time, or the time stored in
// a capture file. Seconds since the epoch plus microseconds.
struct CaptureTime {
  std::int64_t sec = 0;
  std::int32_t usec = 0;
};

CaptureTime CaptureTimeNow();

// Formats the local wall-clock time as "h:mm:ss.zzz" (hours without a leading
// zero). Caches the local-time conversion of the last second, so a burst of
// datagrams within one second costs no time-zone work.
class TimeStampFormatter {
 public:
  void Format(CaptureTime t, FixedText<16>& out);

 private:
  // Whether cached_sec_ holds a second yet: every value of it is a valid
  // time, so none can stand for "nothing cached".
  bool cached_ = false;
  std::int64_t cached_sec_ = 0;
  FixedText<16> cached_prefix_;  // "h:mm:ss."
};

}  // namespace lumacap
