#pragma once

#include <QString>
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
// and "/AUTOSTARTX" are not. Arguments after "--" are never switches.
bool FindCmdLineSwitch(const QStringList& arguments, QStringView name);
bool FindCmdLineSwitch(const QStringList& arguments, const char* name);

// The capture files named on the command line ("lumacap trace.pcapng"), in
// their order: every argument that is none of the four switches above, so
// that "/x.pcap" or "/tmp/a b.pcap" is a file even where it might look like
// a switch. A name that does not exist is still a file, so that the user
// hears why it could not be opened. After "--" every argument is a file
// ("lumacap -- -DEBUG" opens a file named -DEBUG).
QStringList CaptureFileArguments(const QStringList& arguments);
// The first of them, the one the window opens; empty: none.
QString CaptureFileArgument(const QStringList& arguments);

// What the command line asks for before any window: "--help" (or "-h") and
// "--version" answer on standard output and end the program. The first of
// them counts; after "--" they are file names.
enum class StartRequest { Window, Help, Version };
StartRequest RequestedAtStart(const QStringList& arguments);

// The text "--help" prints and "lumacap VERSION" for "--version", each
// ending in a line feed.
QString HelpText();
QString VersionLine();

}  // namespace lumacap
