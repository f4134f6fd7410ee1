#include "core/settings/settings_file.h"

#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <optional>
#include <vector>

#include "core/decoders/protocol_table.h"
#include "core/filters/filter_input.h"
#include "core/floor_half.h"
#include "lumacap/install_dirs.h"

namespace lumacap {

namespace {

constexpr std::string_view kGlobal = "GLOBAL";
constexpr std::string_view kProtocols = "FILTERS_PROTOCOLS";
constexpr std::string_view kIPAddress = "FILTERS_IP_ADDRESS";
constexpr std::string_view kTCPPort = "FILTERS_TCP_PORT";
constexpr std::string_view kUDPPort = "FILTERS_UDP_PORT";
constexpr std::string_view kWindow = "WINDOW";
constexpr std::string_view kRemoteHosts = "REMOTE_HOSTS";

// "Host3" for the third remote host's Host.
std::string NumberedKey(std::string_view name, std::size_t number) {
  std::string key(name);
  key.append(std::to_string(number));
  return key;
}

std::int32_t ReadInteger(const IniFile& ini, std::string_view section, std::string_view key,
                         std::int32_t fallback) {
  const std::optional<std::string_view> text = ini.Get(section, key);
  if (!text) return fallback;
  return ParseInt32(*text).value_or(fallback);
}

bool ReadBool(const IniFile& ini, std::string_view section, std::string_view key, bool fallback) {
  return ReadInteger(ini, section, key, fallback ? 1 : 0) != 0;
}

// The address text is read by the filter's own address rule: a text that is
// not an address reads as 255.255.255.255, like the text "255.255.255.255".
std::uint32_t ReadAddress(const IniFile& ini, std::string_view section, std::string_view key) {
  return ParseFilterAddress(ini.Get(section, key).value_or("0.0.0.0")).value_or(INADDR_NONE);
}

void WriteInteger(IniFile& ini, std::string_view section, std::string_view key,
                  std::int64_t value) {
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  ini.Set(section, key, std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)));
}

void WriteBool(IniFile& ini, std::string_view section, std::string_view key, bool value) {
  ini.Set(section, key, value ? "1" : "0");
}

// A free-form value kept exactly: the file drops blanks around a value, so
// one that has them at an end, or that is itself wrapped in double quotes,
// is written wrapped in (one more pair of) double quotes, which reading
// removes. Anything else is written as it is, so a hand-edited value
// without quotes reads as typed.
bool Quoted(std::string_view value) {
  return value.size() >= 2 && value.front() == '"' && value.back() == '"';
}

std::string ReadText(const IniFile& ini, std::string_view section, std::string_view key) {
  std::string_view value = ini.Get(section, key).value_or("");
  if (Quoted(value)) value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// A line break cannot be part of a one-line value; in a filter expression it
// is a blank, so it becomes a space rather than joining two words.
void WriteText(IniFile& ini, std::string_view section, std::string_view key,
               std::string_view value) {
  std::string text(value);
  for (char& ch : text) {
    if (ch == '\r' || ch == '\n') ch = ' ';
  }
  constexpr std::string_view kDroppedAtEnds = " \t\v\f";
  if (!text.empty() &&
      (kDroppedAtEnds.find(text.front()) != std::string_view::npos ||
       kDroppedAtEnds.find(text.back()) != std::string_view::npos || Quoted(text))) {
    text.insert(text.begin(), '"');
    text.push_back('"');
  }
  ini.Set(section, key, text);
}

// Half of the difference of two ints always fits an int again.
int CentredEdge(int screen, int size) {
  return static_cast<int>(FloorHalf(std::int64_t{screen} - size));
}

// Creates the missing folders of a path, private to the user as a
// configuration folder should be.
void MakeParentFolders(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

void RememberRemoteHost(std::vector<RemoteHostEntry>& hosts, RemoteHostEntry used) {
  std::erase_if(hosts, [&used](const RemoteHostEntry& each) { return each.Host == used.Host; });
  hosts.insert(hosts.begin(), std::move(used));
  if (hosts.size() > kRemoteHostsKept) hosts.resize(kRemoteHostsKept);
}

std::int32_t InRangeOrDefault(std::int32_t value, std::int32_t low, std::int32_t high,
                              std::int32_t fallback) {
  return low <= value && value <= high ? value : fallback;
}

AppSettings ReadSettings(const IniFile& ini, const ScreenMetrics& screen) {
  AppSettings s;
  s.Autoscroll = ReadBool(ini, kGlobal, "Autoscroll", true);
  // An interface name holds no control characters and no blanks at its ends;
  // stray ones in the file would only make the name unusable.
  for (char ch : ini.Get(kGlobal, "Interface").value_or("")) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x20 && byte != 0x7F) s.Interface.push_back(ch);
  }
  while (!s.Interface.empty() && s.Interface.back() == ' ') s.Interface.pop_back();
  s.Interface.erase(0, s.Interface.find_first_not_of(' '));
  s.CaptureFilter = ReadText(ini, kGlobal, "CaptureFilter");
  s.ProgramColumn = ReadBool(ini, kGlobal, "ProgramColumn", true);
  s.ResolveHostNames = ReadBool(ini, kGlobal, "ResolveHostNames", true);
  s.ShowHostNames = ReadBool(ini, kGlobal, "ShowHostNames", false);

  FilterSettings& f = s.Filters;
  for (const ProtocolRow& protocol : kProtocolTable) {
    f.*protocol.enabled = ReadBool(ini, kProtocols, protocol.name, true);
  }

  f.IPAddressEnabled = ReadBool(ini, kIPAddress, "Enabled", false);
  f.IPAddressExclude = ReadBool(ini, kIPAddress, "Exclude", false);
  f.IPAddress = ReadAddress(ini, kIPAddress, "IPAddress");

  // A port outside 0..65535 keeps its low 16 bits: -1 reads as 65535.
  f.TCPPortEnabled = ReadBool(ini, kTCPPort, "Enabled", false);
  f.TCPPortExclude = ReadBool(ini, kTCPPort, "Exclude", false);
  f.TCPPort = static_cast<std::uint16_t>(ReadInteger(ini, kTCPPort, "TCPPort", 0));

  f.UDPPortEnabled = ReadBool(ini, kUDPPort, "Enabled", false);
  f.UDPPortExclude = ReadBool(ini, kUDPPort, "Exclude", false);
  f.UDPPort = static_cast<std::uint16_t>(ReadInteger(ini, kUDPPort, "UDPPort", 0));

  // Left and top are taken as they are, even off the screen, as far as the
  // window system can represent them; the size must fit between the minimum
  // and the screen or it falls back to the minimum.
  WindowPlacement& w = s.Window;
  w.Left = ReadInteger(ini, kWindow, "Left", -1);
  w.Top = ReadInteger(ini, kWindow, "Top", -1);
  w.Height = InRangeOrDefault(ReadInteger(ini, kWindow, "Height", screen.MinHeight),
                              screen.MinHeight, screen.ScreenHeight, screen.MinHeight);
  w.Width = InRangeOrDefault(ReadInteger(ini, kWindow, "Width", screen.MinWidth), screen.MinWidth,
                             screen.ScreenWidth, screen.MinWidth);
  if (w.Left == -1 || w.Top == -1) {
    w.Left = CentredEdge(screen.ScreenWidth, w.Width);
    w.Top = CentredEdge(screen.ScreenHeight, w.Height);
  } else {
    w.Left = std::clamp(w.Left, -kFarthestWindowEdge, kFarthestWindowEdge);
    w.Top = std::clamp(w.Top, -kFarthestWindowEdge, kFarthestWindowEdge);
  }
  w.Maximized = ReadBool(ini, kWindow, "Maximized", false);

  // Slots without a host are unused; a port that is no port reads as ssh's
  // own choice.
  for (std::size_t i = 1; i <= kRemoteHostsKept; ++i) {
    RemoteHostEntry entry;
    entry.Host = ReadText(ini, kRemoteHosts, NumberedKey("Host", i));
    if (entry.Host.empty()) continue;
    entry.User = ReadText(ini, kRemoteHosts, NumberedKey("User", i));
    entry.Port = static_cast<std::uint16_t>(
        InRangeOrDefault(ReadInteger(ini, kRemoteHosts, NumberedKey("Port", i), 0), 0, 65535, 0));
    entry.Interface = ReadText(ini, kRemoteHosts, NumberedKey("Interface", i));
    entry.Command = ReadText(ini, kRemoteHosts, NumberedKey("Command", i));
    s.RemoteHosts.push_back(std::move(entry));
  }
  return s;
}

void WriteSettings(IniFile& ini, const AppSettings& s) {
  WriteBool(ini, kGlobal, "Autoscroll", s.Autoscroll);
  ini.Set(kGlobal, "Interface", s.Interface);
  WriteText(ini, kGlobal, "CaptureFilter", s.CaptureFilter);
  WriteBool(ini, kGlobal, "ProgramColumn", s.ProgramColumn);
  WriteBool(ini, kGlobal, "ResolveHostNames", s.ResolveHostNames);
  WriteBool(ini, kGlobal, "ShowHostNames", s.ShowHostNames);

  const FilterSettings& f = s.Filters;
  for (const ProtocolRow& protocol : kProtocolTable) {
    WriteBool(ini, kProtocols, protocol.name, f.*protocol.enabled);
  }

  WriteBool(ini, kIPAddress, "Enabled", f.IPAddressEnabled);
  WriteBool(ini, kIPAddress, "Exclude", f.IPAddressExclude);
  ini.Set(kIPAddress, "IPAddress", FilterAddressText(f.IPAddress));

  WriteBool(ini, kTCPPort, "Enabled", f.TCPPortEnabled);
  WriteBool(ini, kTCPPort, "Exclude", f.TCPPortExclude);
  WriteInteger(ini, kTCPPort, "TCPPort", f.TCPPort);

  WriteBool(ini, kUDPPort, "Enabled", f.UDPPortEnabled);
  WriteBool(ini, kUDPPort, "Exclude", f.UDPPortExclude);
  WriteInteger(ini, kUDPPort, "UDPPort", f.UDPPort);

  // While maximized only the state is written, so the file keeps the normal
  // placement of the last save made in the normal state.
  const WindowPlacement& w = s.Window;
  WriteBool(ini, kWindow, "Maximized", w.Maximized);
  if (!w.Maximized) {
    WriteInteger(ini, kWindow, "Left", w.Left);
    WriteInteger(ini, kWindow, "Top", w.Top);
    WriteInteger(ini, kWindow, "Height", w.Height);
    WriteInteger(ini, kWindow, "Width", w.Width);
  }

  // A slot beyond the list is emptied only where the file has one, so a list
  // that got shorter leaves no old host behind and a file that never had
  // any gains no empty section.
  for (std::size_t i = 1; i <= kRemoteHostsKept; ++i) {
    if (i > s.RemoteHosts.size() && !ini.Get(kRemoteHosts, NumberedKey("Host", i))) continue;
    const RemoteHostEntry empty;
    const RemoteHostEntry& entry = i <= s.RemoteHosts.size() ? s.RemoteHosts[i - 1] : empty;
    WriteText(ini, kRemoteHosts, NumberedKey("Host", i), entry.Host);
    WriteText(ini, kRemoteHosts, NumberedKey("User", i), entry.User);
    WriteInteger(ini, kRemoteHosts, NumberedKey("Port", i), entry.Port);
    WriteText(ini, kRemoteHosts, NumberedKey("Interface", i), entry.Interface);
    WriteText(ini, kRemoteHosts, NumberedKey("Command", i), entry.Command);
  }
}

AppSettings LoadSettings(const std::string& path, const ScreenMetrics& screen,
                         std::string* ignored_reason) {
  if (ignored_reason != nullptr) ignored_reason->clear();
  try {
    IniFile ini;
    const FileResult read = IniFile::Read(path, ini);
    if (!read.ok && ignored_reason != nullptr) *ignored_reason = read.reason;
    return ReadSettings(ini, screen);
  } catch (const std::exception& e) {
    // Out of memory on a huge file: the defaults, as for a file we cannot read.
    if (ignored_reason != nullptr) *ignored_reason = e.what();
    return ReadSettings(IniFile(), screen);
  }
}

FileResult SaveSettings(const std::string& path, const AppSettings& settings) try {
  MakeParentFolders(path);
  IniFile ini;
  FileResult read = IniFile::Read(path, ini);
  if (!read.ok) return read;
  WriteSettings(ini, settings);
  return ini.Save(path);
} catch (const std::exception& e) {
  return {false, e.what()};
}

std::string SaveFailureMessage(const std::string& path, const std::string& reason) {
  std::string message = "Unable to write to " + path;
  if (!reason.empty()) message += ": " + reason;
  return message;
}

std::string SettingsPathForExecutable(const std::string& exe_path) {
  if (exe_path.empty()) return {};
  const std::size_t slash = exe_path.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = exe_path.rfind('.');
  // A dot that starts the file name (".lumacap") marks a hidden file, not an
  // extension.
  if (dot != std::string::npos && dot > name) return exe_path.substr(0, dot) + ".ini";
  return exe_path + ".ini";
}

SettingsFolders SettingsFoldersOfThisProcess() {
  SettingsFolders folders;
  folders.installed_bin_dir = kInstalledBinDir;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) folders.xdg_config_home = xdg;
  if (const char* home = std::getenv("HOME")) folders.home = home;
  if (folders.home.empty() || folders.home.front() != '/') {
    // A session without HOME (a service, `env -i`) still has a home folder.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
      folders.home = found->pw_dir;
    }
  }
  return folders;
}

std::string UserSettingsPath(const std::string& xdg_config_home, const std::string& home) {
  std::string config;
  if (!xdg_config_home.empty() && xdg_config_home.front() == '/') {
    config = xdg_config_home;
  } else if (!home.empty() && home.front() == '/') {
    config = home + "/.config";
  } else {
    return {};  // a relative folder would depend on where the program was started
  }
  while (config.size() > 1 && config.back() == '/') config.pop_back();
  if (config == "/") config.clear();
  return config + "/Lumacap/lumacap.ini";
}

namespace {

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The canonical form of an existing path; empty when it cannot be resolved.
std::string Canonical(const std::string& path) {
  if (path.empty()) return {};
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string resolved(real);
  std::free(real);
  return resolved;
}

// Whether this user may create and rename files in the folder.
bool MayWriteIn(const std::string& folder) { return ::access(folder.c_str(), W_OK | X_OK) == 0; }

bool RunsFromInstalledFolder(const std::string& exe_path, const std::string& installed_bin_dir) {
  if (installed_bin_dir.empty()) return false;
  const std::string installed = Canonical(installed_bin_dir);
  return !installed.empty() && installed == Canonical(FolderOf(exe_path));
}

}  // namespace

SettingsChoice ChooseSettingsPath(const std::string& exe_path, const SettingsFolders& folders) {
  const std::string user = UserSettingsPath(folders.xdg_config_home, folders.home);
  const std::string beside = SettingsPathForExecutable(exe_path);
  if (beside.empty()) return {user, {}};

  // stat follows links: a link to a folder or a device counts as one.
  struct stat st {};
  const bool exists = ::stat(beside.c_str(), &st) == 0;
  const bool missing = !exists && errno == ENOENT;
  const bool regular = exists && S_ISREG(st.st_mode);

  if (!RunsFromInstalledFolder(exe_path, folders.installed_bin_dir)) {
    if (regular && static_cast<std::uint64_t>(st.st_size) <= IniFile::kMaxFileSize &&
        ::access(beside.c_str(), R_OK | W_OK) == 0 && MayWriteIn(FolderOf(Canonical(beside)))) {
      return {beside, {}};
    }
    if (missing && MayWriteIn(FolderOf(beside))) return {beside, {}};
  }
  // A readable regular file seeds the user's file (one too large is reported
  // when the seed is read); a folder, a pipe or a device is no settings file.
  std::string seed = regular && ::access(beside.c_str(), R_OK) == 0 ? beside : std::string();
  return {user, std::move(seed)};
}

AppSettings LoadChosenSettings(const SettingsChoice& choice, const ScreenMetrics& screen,
                               IgnoredSettings* ignored) {
  if (ignored != nullptr) *ignored = {};
  struct stat st {};
  const bool path_missing = choice.path.empty() || (::lstat(choice.path.c_str(), &st) != 0 &&
                                                    (errno == ENOENT || errno == ENOTDIR));
  if (!choice.seed.empty() && path_missing) {
    try {
      IniFile seed;
      const FileResult read = IniFile::Read(choice.seed, seed);
      if (!read.ok) {
        if (ignored != nullptr) *ignored = {choice.seed, read.reason};
        return ReadSettings(IniFile(), screen);
      }
      if (!choice.path.empty()) {
        MakeParentFolders(choice.path);
        seed.Save(choice.path);  // a copy that fails is made again next time
      }
      return ReadSettings(seed, screen);
    } catch (const std::exception& e) {
      if (ignored != nullptr) *ignored = {choice.seed, e.what()};
      return ReadSettings(IniFile(), screen);
    }
  }
  std::string reason;
  AppSettings settings = LoadSettings(choice.path, screen, &reason);
  if (!reason.empty() && ignored != nullptr) *ignored = {choice.path, reason};
  return settings;
}

}  // namespace lumacap
