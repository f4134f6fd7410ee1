#pragma once

#include <cstdint>

namespace lumacap {

// Half of a signed amount, rounded towards minus infinity (C++ division
// rounds towards zero), so that centring a window larger than its screen
// still puts its centre on the screen's centre. Wide enough that the
// difference of any two int metrics cannot overflow.
constexpr std::int64_t FloorHalf(std::int64_t value) { return value / 2 - (value % 2 < 0 ? 1 : 0); }

}  // namespace lumacap
