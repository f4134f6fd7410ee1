#pragma once

#include <QString>

namespace lumacap {

// The program's own texts that are looked up by number, so that every window
// that shows one of them shows the same words.
inline constexpr int kStrFreeware = 10001;
inline constexpr int kStrCopyright = 10002;
inline constexpr int kStrWebAddress = 10005;
inline constexpr int kStrCloseTheApplication = 11001;

// The text with this number; empty for a number the table does not hold.
QString LoadResString(int id);

}  // namespace lumacap
