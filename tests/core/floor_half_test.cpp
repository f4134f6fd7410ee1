/*
 * Checks that FloorHalf halves a 64-bit value rounding towards minus infinity, so -3 gives -2.
 * Halving the difference of any two 32-bit ints stays in their range: -4294967295 gives INT32_MIN.
 */
#include "core/floor_half.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumacap {
namespace {

TEST(FloorHalf, RoundsTowardsMinusInfinityOverTheWholeRangeOfTwoIntsApart) {
  constexpr std::int64_t kIntMin = INT32_MIN;
  constexpr std::int64_t kIntMax = INT32_MAX;
  const struct {
    std::int64_t value, half;
  } cases[] = {
      {0, 0},
      {1, 0},
      {-1, -1},
      {2, 1},
      {-2, -1},
      {3, 1},
      {-3, -2},
      {-401, -201},
      {kIntMax - kIntMin, kIntMax},
      {kIntMin - kIntMax, kIntMin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(FloorHalf(c.value), c.half);
  }
}

}  // namespace
}  // namespace lumacap
