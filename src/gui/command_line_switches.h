#pragma once

#include <QStringList>
#include <QStringView>

namespace lumacap {

// The program's switches.
inline constexpr char kSwitchMinimize[] = "MINIMIZE";
inline constexpr char kSwitchDebug[] = "DEBUG";
inline constexpr char kSwitchAutostart[] = "AUTOSTART";
inline constexpr char kSwitchNoPromptOnClose[] = "NOPROMPTONCLOSE";

// Whether one of the arguments (the program's name not among them) is the
// switch `name`: a '-' or '/' followed by exactly the name, case ignored.
// "/autostart" and "-AutoStart" are AUTOSTART; "AUTOSTART", "--AUTOSTART"
// and "/AUTOSTARTX" are not.
bool FindCmdLineSwitch(const QStringList& arguments, QStringView name);
bool FindCmdLineSwitch(const QStringList& arguments, const char* name);

}  // namespace lumacap
