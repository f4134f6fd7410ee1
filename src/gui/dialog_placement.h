#pragma once

class QWidget;

namespace lumacap {

// Puts a window's client area in the middle of its screen: each offset is
// half the room left over, rounded towards minus infinity, so a window larger
// than the screen still has its centre on the screen's centre. The same place
// on every showing, whether or not the window system has reported the frame.
void CentreOnScreen(QWidget& window);

}  // namespace lumacap
