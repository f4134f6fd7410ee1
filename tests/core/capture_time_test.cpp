/*
 * Tests how TimeStampFormatter renders a CaptureTime of seconds and microseconds as local time of
 * day with milliseconds, under a time zone that the TimeZone guard sets through TZ for each test.
 * Formatted runs one fresh formatter per call, while one test reuses a single formatter across
 * calls. The last test feeds a datagram through the pipeline harness and checks that the record
 * carries the time it was given.
 */
#include "core/capture_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "pipeline_harness.h"

namespace lumacap {
namespace {

// Sets the process's time zone for one test and puts the old one back.
class TimeZone {
 public:
  explicit TimeZone(const char* tz) {
    // The old value is copied before setenv runs, since setenv may invalidate the pointer that
    // getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    // tzset makes the C library load the new TZ; without it, local-time conversion may keep using
    // the zone it had already loaded.
    tzset();
  }
  ~TimeZone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::int64_t kDay = 1700006400;  // 2023-11-15 00:00:00 UTC

std::string Formatted(CaptureTime t) {
  TimeStampFormatter f;
  FixedText<16> out;
  f.Format(t, out);
  return std::string(out.view());
}

TEST(TimeStamp, IsLocalTimeAsHourWithoutLeadingZeroMinutesSecondsMilliseconds) {
  TimeZone utc("UTC");
  // The first case works out as 9*3600+5*60+7 = 32707 s after midnight, giving 9:05:07, and 42000
  // µs / 1000 = 42 ms, padded to .042. In the last case, -1000 µs borrows a second: kDay-1 plus
  // 999000 µs is 23:59:59.999 of the day before.
  const struct {
    CaptureTime t;
    const char* text;
  } cases[] = {
      {{kDay + 9 * 3600 + 5 * 60 + 7, 42000}, "9:05:07.042"},
      {{kDay, 0}, "0:00:00.000"},
      {{kDay + 86399, 999999}, "23:59:59.999"},  // cut, never rounded up
      {{kDay + 10 * 3600 + 10 * 60 + 10, 100000}, "10:10:10.100"},
      {{kDay + 3600, 999}, "1:00:00.000"},
      // Microseconds out of range (a damaged capture file) carry over.
      {{kDay, 1500000}, "0:00:01.500"},
      {{kDay, -1000}, "23:59:59.999"},
  };
  for (const auto& c : cases) EXPECT_EQ(Formatted(c.t), c.text);
}

TEST(TimeStamp, FollowsTheLocalTimeZone) {
  TimeZone est("EST5");
  // EST5 is UTC minus five hours with no daylight-saving rule, so 9:05 UTC shows as 4:05.
  EXPECT_EQ(Formatted({kDay + 9 * 3600 + 5 * 60 + 7, 42000}), "4:05:07.042");
}

TEST(TimeStamp, ReusesOneSecondAndMovesOnToTheNext) {
  TimeZone utc("UTC");
  TimeStampFormatter f;
  FixedText<16> out;
  // The steps stay inside one second, step to the next, go back a second and jump most of an hour
  // ahead, so any text kept from the previous call must be replaced whenever the second differs,
  // backward as well as forward.
  const std::pair<CaptureTime, const char*> steps[] = {
      {{kDay + 59, 1000}, "0:00:59.001"}, {{kDay + 59, 998000}, "0:00:59.998"},
      {{kDay + 60, 0}, "0:01:00.000"},    {{kDay + 59, 500000}, "0:00:59.500"},
      {{kDay + 3599, 0}, "0:59:59.000"},
  };
  for (const auto& [t, text] : steps) {
    f.Format(t, out);
    EXPECT_EQ(out.view(), text);
  }
}

TEST(TimeStamp, ExtremeValuesNeverFail) {
  TimeZone utc("UTC");
  for (std::int64_t sec : {INT64_MIN, INT64_MIN + 1, INT64_MAX, INT64_MAX - 1, std::int64_t{-1}}) {
    for (std::int32_t usec : {INT32_MIN, -1, 0, 999999, INT32_MAX}) {
      const std::string text = Formatted({sec, usec});
      // H:MM:SS.mmm is 11 characters with a one-digit hour and 12 with a two-digit hour, so even
      // these extremes must still produce a time of that shape.
      EXPECT_GE(text.size(), 11u);
      EXPECT_LE(text.size(), 12u);
    }
  }
}

TEST(TimeStamp, TheRecordCarriesTheCallersTimeNotTheProcessingTime) {
  TimeZone utc("UTC");
  fixtures::Harness h;
  // 42999 µs is cut to 42 ms, the same truncation as above; the text comes from the time passed to
  // Feed.
  h.Feed(fixtures::UdpIpDatagram(1, 2), std::nullopt, {kDay + 9 * 3600 + 5 * 60 + 7, 42999});
  EXPECT_EQ(h.Last()->time_stamp, "9:05:07.042");
}

}  // namespace
}  // namespace lumacap
