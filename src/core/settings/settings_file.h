#pragma once

#include <cstdint>
#include <string>

#include "core/atomic_file_writer.h"
#include "core/filter_settings.h"
#include "core/settings/ini_file.h"

namespace lumacap {

// The main window's placement as stored: edges and outer size in screen
// pixels. Left or Top of -1 in the file asks for centring on load.
struct WindowPlacement {
  int Left = -1, Top = -1, Width = 460, Height = 300;
  bool Maximized = false;

  friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// Everything the program keeps between runs.
struct AppSettings {
  bool Autoscroll = true;
  FilterSettings Filters;
  WindowPlacement Window;
  std::string Interface;  // capture interface; empty: chosen automatically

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
// that does not parse, gives that key's default.
AppSettings LoadSettings(const std::string& path, const ScreenMetrics& screen);

// Writes the settings into the file, keeping every other line of it, and
// creates the file's folder when it is missing. Atomic: on failure the file
// is as it was.
FileResult SaveSettings(const std::string& path, const AppSettings& settings);

// The two halves of load and save on an INI text already in memory.
AppSettings ReadSettings(const IniFile& ini, const ScreenMetrics& screen);
void WriteSettings(IniFile& ini, const AppSettings& settings);

// What the user is told when a save fails.
std::string SaveFailureMessage(const std::string& path);

// The executable's path with its extension replaced by ".ini", or ".ini"
// appended when it has none ("/opt/lumacap/lumacap" -> "/opt/lumacap/lumacap.ini").
std::string SettingsPathForExecutable(const std::string& exe_path);

// Where the settings live: beside the executable when that file exists or its
// folder is writable; otherwise Lumacap/lumacap.ini in the user's
// configuration folder ($XDG_CONFIG_HOME, or $HOME/.config when that is unset,
// empty or not absolute). An installed program's folder is not writable by its
// user, and a save that always failed would keep the window from closing.
std::string ChooseSettingsPath(const std::string& exe_path, const char* xdg_config_home,
                               const char* home);

}  // namespace lumacap
