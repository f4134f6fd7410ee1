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

// The capture file named on the command line ("lumacap trace.pcapng"), or an
// empty text: the first argument that is none of the switches above. Words
// that begin with '-' are left to Qt and to switches of other versions, as is
// "/WORD" when no such entry exists (a switch this version does not know);
// any other name is taken as a file, also when it is missing, so that the
// user hears why it could not be opened.
QString CaptureFileArgument(const QStringList& arguments);

}  // namespace lumacap
