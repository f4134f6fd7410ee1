#pragma once

#include <QIcon>

namespace lumacap {

// The nine command images, by their fixed index (menu items and tool buttons
// refer to them by number).
enum class MenuImage : int {
  Exit = 0,
  Start = 1,
  Stop = 2,
  Autoscroll = 3,
  Clear = 4,
  Filters = 5,
  Help = 6,
  About = 7,
  Export = 8,
};
inline constexpr int kMenuImageCount = 9;

// The image of a command; a null icon for an index outside the list.
QIcon ImageListMenu(int index);
inline QIcon ImageListMenu(MenuImage image) { return ImageListMenu(static_cast<int>(image)); }

// The program's icon (window, About box, desktop entry).
QIcon ProgramIcon();

// The maker's logo (status bar, About box).
QIcon CompanyLogo();

}  // namespace lumacap
