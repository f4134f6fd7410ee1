#include "core/capture_time.h"

#include <ctime>

namespace lumacap {

CaptureTime CaptureTimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return CaptureTime{ts.tv_sec, static_cast<std::int32_t>(ts.tv_nsec / 1000)};
}

void TimeStampFormatter::Format(CaptureTime t, FixedText<16>& out) {
  // Normalise odd microsecond values from damaged files into [0, 1e6). The
  // carry is dropped where it would overflow the seconds: such a time cannot
  // be converted anyway and prints as midnight.
  std::int32_t usec = t.usec % 1000000;
  std::int64_t carry = t.usec / 1000000;
  if (usec < 0) {
    usec += 1000000;
    --carry;
  }
  std::int64_t sec = t.sec;
  if (carry > 0 ? sec <= INT64_MAX - carry : sec >= INT64_MIN - carry) sec += carry;
  if (!cached_ || sec != cached_sec_) {
    std::time_t tt = static_cast<std::time_t>(sec);
    std::tm local{};
    cached_prefix_.clear();
    if (localtime_r(&tt, &local) != nullptr) {
      cached_prefix_.append_uint(static_cast<unsigned>(local.tm_hour)).append(":");
      if (local.tm_min < 10) cached_prefix_.append("0");
      cached_prefix_.append_uint(static_cast<unsigned>(local.tm_min)).append(":");
      if (local.tm_sec < 10) cached_prefix_.append("0");
      cached_prefix_.append_uint(static_cast<unsigned>(local.tm_sec)).append(".");
    } else {
      cached_prefix_.append("0:00:00.");
    }
    cached_sec_ = sec;
    cached_ = true;
  }
  out.clear();
  out.append(cached_prefix_.view());
  unsigned ms = static_cast<unsigned>(usec / 1000);
  if (ms < 100) out.append("0");
  if (ms < 10) out.append("0");
  out.append_uint(ms);
}

}  // namespace lumacap
