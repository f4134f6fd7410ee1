#pragma once

class QWidget;

namespace lumacap {

// Puts a window in the middle of its screen: each offset is half the room
// left over, rounded towards minus infinity, so a window larger than the
// screen still has its centre on the screen's centre.
void CentreOnScreen(QWidget& window);

// Half of a signed amount, rounded towards minus infinity.
constexpr int FloorHalf(int value) { return value >= 0 ? value / 2 : -((1 - value) / 2); }

}  // namespace lumacap
