#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/atomic_file_writer.h"
#include "core/filters/filter_settings.h"
#include "core/settings/ini_file.h"

namespace lumacap {

// The farthest a stored window edge may lie from the origin, either way:
// the largest extent the window system gives a window (Qt's
// QWIDGETSIZE_MAX). An edge plus a size, scaled for a high-density screen,
// then still fits an int; an edge beyond it is moved to it on load.
inline constexpr int kFarthestWindowEdge = (1 << 24) - 1;

// The main window's placement as stored: edges and outer size in screen
// pixels. Left or Top of -1 in the file asks for centring on load.
struct WindowPlacement {
  int Left = -1, Top = -1, Width = 460, Height = 300;
  bool Maximized = false;

  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// A host the desktop program captured on over ssh, as its remote capture
// dialog was filled in. The texts are kept as typed; the dialog checks them
// again before they are used.
struct RemoteHostEntry {
  std::string Host;
  std::string User;        // empty: ssh's own choice
  std::uint16_t Port = 0;  // 0: ssh's own choice
  std::string Interface;   // empty: the far host's automatic choice
  std::string Command;     // the remote command line; empty: the far host's lumacap-capture

  friend bool operator==(const RemoteHostEntry&, const RemoteHostEntry&) = default;
};

// How many of the last remote hosts are kept.
inline constexpr std::size_t kRemoteHostsKept = 8;

// Puts `used` first among `hosts`, drops an older entry of the same host and
// what is beyond kRemoteHostsKept.
void RememberRemoteHost(std::vector<RemoteHostEntry>& hosts, RemoteHostEntry used);

// Everything the program keeps between runs.
struct AppSettings {
  bool Autoscroll = true;
  FilterSettings Filters;
  WindowPlacement Window;
  std::string Interface;  // capture interface; empty: chosen automatically
  // Capture filter in libpcap's expression language; empty: none.
  std::string CaptureFilter;
  // Whether the desktop program's packet list shows its Program column.
  bool ProgramColumn = true;
  // Whether the desktop program asks reverse look-ups for the addresses it
  // shows, and whether its packet list shows host names in place of
  // addresses where one is known.
  bool ResolveHostNames = true;
  bool ShowHostNames = false;
  // The last remote hosts captured on, newest first (kRemoteHostsKept at most).
  std::vector<RemoteHostEntry> RemoteHosts;

  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// The primary screen and the main window's minimum size, which bound the
// stored size on load.
struct ScreenMetrics {
  int ScreenWidth, ScreenHeight, MinWidth = 460, MinHeight = 300;
};

// value when low <= value <= high, else fallback (not the nearer bound).
std::int32_t InRangeOrDefault(std::int32_t value, std::int32_t low, std::int32_t high,
                              std::int32_t fallback);

// Reads the settings; never fails. A missing file, section or key, or a value
// that does not parse, gives that key's default. A file that exists but could
// not be read (too large, not readable, a folder) gives the defaults too, and
// `ignored_reason`, when given, receives why ("File too large"); it is left
// empty otherwise.
AppSettings LoadSettings(const std::string& path, const ScreenMetrics& screen,
                         std::string* ignored_reason = nullptr);

// Writes the settings into the file, keeping every other line of it, and
// creates the file's folder when it is missing. Atomic: on failure the file
// is as it was.
FileResult SaveSettings(const std::string& path, const AppSettings& settings);

// The two halves of load and save on an INI text already in memory.
AppSettings ReadSettings(const IniFile& ini, const ScreenMetrics& screen);
void WriteSettings(IniFile& ini, const AppSettings& settings);

// What the user is told when a save fails: "Unable to write to " + path, then
// ": " + the reason when there is one.
std::string SaveFailureMessage(const std::string& path, const std::string& reason = {});

// The executable's path with its extension replaced by ".ini", or ".ini"
// appended when it has none ("/opt/lumacap/lumacap" -> "/opt/lumacap/lumacap.ini").
std::string SettingsPathForExecutable(const std::string& exe_path);

// What the place of the settings file is chosen from.
struct SettingsFolders {
  // The folder the programs are installed into (the configured prefix's
  // bin); empty: none.
  std::string installed_bin_dir;
  std::string xdg_config_home;  // empty: unset
  std::string home;             // empty: unset
};

// This process's: the compiled-in install folder, $XDG_CONFIG_HOME, and $HOME
// (the home folder of the password database when HOME is unset or relative).
SettingsFolders SettingsFoldersOfThisProcess();

// The user's own settings file: Lumacap/lumacap.ini in $XDG_CONFIG_HOME, or in
// $HOME/.config when that is unset or not absolute; empty when neither is
// usable.
std::string UserSettingsPath(const std::string& xdg_config_home, const std::string& home);

struct SettingsChoice {
  std::string path;  // read at start-up, written at close; empty: nowhere
  // A file beside the executable that is copied to `path` first when that
  // does not exist yet; empty: none.
  std::string seed;

  friend bool operator==(const SettingsChoice&, const SettingsChoice&) = default;
};

// Where the settings live.
//
// An installed program (its folder is installed_bin_dir, compared as
// canonical paths) always keeps them in the user's own file: a program run
// once as root must never write into a system folder.
//
// Run from anywhere else (a build tree, a portable copy), they live beside the
// executable when that file is a regular file of at most
// IniFile::kMaxFileSize that this user may read and write in a folder this
// user may write (a save replaces the file through a temporary one beside it),
// or when it does not exist and its folder is writable. Otherwise the user's
// own file is used, so that a close always completes: a folder, a pipe, a
// device or a huge file in that place is never read or written.
//
// Whenever the user's file is chosen, a readable regular file beside the
// executable is its seed. Without a usable user's file the path is empty.
SettingsChoice ChooseSettingsPath(const std::string& exe_path, const SettingsFolders& folders);

// A settings file that exists but was not read: the defaults applied.
struct IgnoredSettings {
  std::string path;
  std::string reason;  // "File too large", "Permission denied"
};

// Reads the settings of this run from choice.path. When that file does not
// exist yet and there is a seed, the seed is read and copied there (creating
// the folder; a copy that fails is tried again next time). A file that exists
// but could not be read is reported in `ignored`, which is left empty
// otherwise.
AppSettings LoadChosenSettings(const SettingsChoice& choice, const ScreenMetrics& screen,
                               IgnoredSettings* ignored);

}  // namespace lumacap
