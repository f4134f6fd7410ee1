#include "core/settings/settings_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/filters/filter_input.h"
#include "file_test_support.h"

namespace lumacap {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

const ScreenMetrics kScreen{1920, 1080};

// The settings as the file would hold them, to show what differs.
std::string Shown(const AppSettings& s) {
  IniFile ini;
  WriteSettings(ini, s);
  return ini.Text();
}

AppSettings Defaults() {
  AppSettings s;
  s.Window = {730, 390, 460, 300, false};  // centred on 1920 x 1080
  return s;
}

TEST(SettingsFile, NoFileGivesTheDefaults) {
  TempDir dir;
  const AppSettings s = LoadSettings(dir / "missing.ini", kScreen);
  EXPECT_EQ(Shown(s), Shown(Defaults()));
  EXPECT_TRUE(s.Autoscroll);
  EXPECT_TRUE(s.Filters.ProtocolICMP && s.Filters.ProtocolOther);
  EXPECT_FALSE(s.Filters.IPAddressEnabled || s.Filters.TCPPortEnabled || s.Filters.UDPPortEnabled);
  EXPECT_EQ(s.Filters.IPAddress, 0u);
  EXPECT_EQ(s.Interface, "");
  EXPECT_EQ(s.Window, (WindowPlacement{730, 390, 460, 300, false}));
}

TEST(SettingsFile, ValuesReadWithTheirEncodings) {
  const struct {
    const char* file;
    std::function<void(AppSettings&)> expect;
  } cases[] = {
      {"[FILTERS_PROTOCOLS]\nICMP=0", [](AppSettings& s) { s.Filters.ProtocolICMP = false; }},
      {"[FILTERS_PROTOCOLS]\nICMP=2", [](AppSettings&) {}},
      {"[FILTERS_PROTOCOLS]\nICMP=-1", [](AppSettings&) {}},
      {"[FILTERS_PROTOCOLS]\nICMP=no\nIGMP=", [](AppSettings&) {}},  // unparsable: default
      {"[filters_protocols]\n udp = 0x0 ", [](AppSettings& s) { s.Filters.ProtocolUDP = false; }},
      {"[GLOBAL]\nAutoscroll=0\nInterface= eth1 ",
       [](AppSettings& s) {
         s.Autoscroll = false;
         s.Interface = "eth1";
       }},
      {"[FILTERS_TCP_PORT]\nEnabled=1\nExclude=1\nTCPPort=0x50",
       [](AppSettings& s) {
         s.Filters.TCPPortEnabled = s.Filters.TCPPortExclude = true;
         s.Filters.TCPPort = 80;
       }},
      {"[FILTERS_TCP_PORT]\nTCPPort=70000", [](AppSettings& s) { s.Filters.TCPPort = 4464; }},
      {"[FILTERS_TCP_PORT]\nTCPPort=-1", [](AppSettings& s) { s.Filters.TCPPort = 65535; }},
      {"[FILTERS_TCP_PORT]\nTCPPort=2147483648", [](AppSettings&) {}},  // not 32-bit: default
      {"[FILTERS_UDP_PORT]\nUDPPort=33434", [](AppSettings& s) { s.Filters.UDPPort = 33434; }},
      {"[FILTERS_IP_ADDRESS]\nEnabled=1\nIPAddress=10.1",
       [](AppSettings& s) {
         s.Filters.IPAddressEnabled = true;
         s.Filters.IPAddress = htonl(0x0A000001);
       }},
      {"[FILTERS_IP_ADDRESS]\nIPAddress=abc",
       [](AppSettings& s) { s.Filters.IPAddress = INADDR_NONE; }},
      {"[FILTERS_IP_ADDRESS]\nIPAddress=",
       [](AppSettings& s) { s.Filters.IPAddress = INADDR_NONE; }},
      {"[FILTERS_IP_ADDRESS]\nIPAddress=255.255.255.255",
       [](AppSettings& s) { s.Filters.IPAddress = INADDR_NONE; }},
      {"[WINDOW]\nLeft=10\nTop=20\nHeight=1080\nWidth=1920",
       [](AppSettings& s) {
         s.Window = {10, 20, 1920, 1080, false};
       }},  // screen size stays
      {"[WINDOW]\nLeft=10\nTop=20\nHeight=1081\nWidth=1921",
       [](AppSettings& s) {
         s.Window = {10, 20, 460, 300, false};
       }},  // beyond: the minimum
      {"[WINDOW]\nLeft=10\nTop=20\nHeight=299\nWidth=459",
       [](AppSettings& s) {
         s.Window = {10, 20, 460, 300, false};
       }},
      {"[WINDOW]\nLeft=-1\nTop=200\nHeight=401\nWidth=801",
       [](AppSettings& s) {
         s.Window = {559, 339, 801, 401, false};
       }},  // both axes centred
      {"[WINDOW]\nLeft=-5\nTop=7",
       [](AppSettings& s) {
         s.Window = {-5, 7, 460, 300, false};
       }},
      {"[WINDOW]\nLeft=100\nMaximized=1", [](AppSettings& s) { s.Window.Maximized = true; }},
  };
  TempDir dir;
  for (const auto& c : cases) {
    WriteAll(dir / "s.ini", c.file);
    AppSettings expected = Defaults();
    c.expect(expected);
    EXPECT_EQ(Shown(LoadSettings(dir / "s.ini", kScreen)), Shown(expected)) << c.file;
  }
}

TEST(SettingsFile, CentringHalvesTowardsMinusInfinity) {
  // A screen smaller than the window's minimum: the size stays the minimum
  // and the window sticks out on both sides.
  IniFile ini;
  const AppSettings s = ReadSettings(ini, ScreenMetrics{459, 199});
  EXPECT_EQ(s.Window, (WindowPlacement{-1, -51, 460, 300, false}));
  EXPECT_EQ(ReadSettings(ini, ScreenMetrics{1921, 1081}).Window,
            (WindowPlacement{730, 390, 460, 300, false}));
}

TEST(SettingsFile, InRangeOrDefaultReplacesInsteadOfClamping) {
  EXPECT_EQ(InRangeOrDefault(300, 300, 1080, 7), 300);
  EXPECT_EQ(InRangeOrDefault(1080, 300, 1080, 7), 1080);
  EXPECT_EQ(InRangeOrDefault(1081, 300, 1080, 7), 7);
  EXPECT_EQ(InRangeOrDefault(299, 300, 1080, 7), 7);
  EXPECT_EQ(InRangeOrDefault(500, 600, 400, 7), 7);  // empty range
}

TEST(SettingsFile, SaveFromScratchWritesEveryKeyInOrder) {
  TempDir dir;
  const std::string path = dir / "lumacap.ini";
  AppSettings s;
  s.Window = {12, 34, 567, 890, false};
  ASSERT_TRUE(SaveSettings(path, s).ok);
  EXPECT_EQ(ReadAll(path),
            "[GLOBAL]\nAutoscroll=1\nInterface=\n\n"
            "[FILTERS_PROTOCOLS]\nICMP=1\nIGMP=1\nTCP=1\nUDP=1\nOther=1\n\n"
            "[FILTERS_IP_ADDRESS]\nEnabled=0\nExclude=0\nIPAddress=0.0.0.0\n\n"
            "[FILTERS_TCP_PORT]\nEnabled=0\nExclude=0\nTCPPort=0\n\n"
            "[FILTERS_UDP_PORT]\nEnabled=0\nExclude=0\nUDPPort=0\n\n"
            "[WINDOW]\nMaximized=0\nLeft=12\nTop=34\nHeight=890\nWidth=567\n");
  EXPECT_EQ(LoadSettings(path, kScreen), s);
}

TEST(SettingsFile, SaveWritesValuesInTheirCanonicalForm) {
  const struct {
    const char* read;
    const char* written;
  } cases[] = {
      {"[FILTERS_TCP_PORT]\r\nTCPPort=0x50\r\n", "TCPPort=80\r\n"},
      {"[FILTERS_TCP_PORT]\r\nTCPPort=70000\r\n", "TCPPort=4464\r\n"},
      {"[FILTERS_TCP_PORT]\r\nTCPPort=-1\r\n", "TCPPort=65535\r\n"},
      {"[FILTERS_IP_ADDRESS]\r\nIPAddress=10.1\r\n", "IPAddress=10.0.0.1\r\n"},
      {"[FILTERS_IP_ADDRESS]\r\nIPAddress = abc\r\n", "IPAddress = 255.255.255.255\r\n"},
      {"[FILTERS_PROTOCOLS]\r\nICMP=-1\r\n", "ICMP=1\r\n"},
  };
  TempDir dir;
  const std::string path = dir / "s.ini";
  for (const auto& c : cases) {
    WriteAll(path, c.read);
    ASSERT_TRUE(SaveSettings(path, LoadSettings(path, kScreen)).ok);
    const std::string text = ReadAll(path);
    EXPECT_NE(text.find(c.written), std::string::npos) << c.read << "\n" << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos);  // the file's CR LF are kept
  }
}

TEST(SettingsFile, MaximizedSaveWritesOnlyTheStateAndKeepsOtherLines) {
  TempDir dir;
  const std::string path = dir / "s.ini";
  const std::string before =
      "; written by hand\n"
      "[Window]\nLeft=10\nTop=20\nHeight=400\nWidth=500\nMaximized=0\nTheme=dark\n\n"
      "[EXTRA]\nKeep=me\n\n"
      "[GLOBAL]\nAutoscroll=1\nFuture=42\n";
  WriteAll(path, before);
  AppSettings s = LoadSettings(path, kScreen);
  EXPECT_EQ(s.Window, (WindowPlacement{10, 20, 500, 400, false}));
  s.Window = {0, 0, 1920, 1080, true};
  s.Autoscroll = false;
  ASSERT_TRUE(SaveSettings(path, s).ok);
  EXPECT_EQ(ReadAll(path),
            "; written by hand\n"
            "[Window]\nLeft=10\nTop=20\nHeight=400\nWidth=500\nMaximized=1\nTheme=dark\n\n"
            "[EXTRA]\nKeep=me\n\n"
            "[GLOBAL]\nAutoscroll=0\nFuture=42\nInterface=\n\n"
            "[FILTERS_PROTOCOLS]\nICMP=1\nIGMP=1\nTCP=1\nUDP=1\nOther=1\n\n"
            "[FILTERS_IP_ADDRESS]\nEnabled=0\nExclude=0\nIPAddress=0.0.0.0\n\n"
            "[FILTERS_TCP_PORT]\nEnabled=0\nExclude=0\nTCPPort=0\n\n"
            "[FILTERS_UDP_PORT]\nEnabled=0\nExclude=0\nUDPPort=0\n");
  // The next load restores the normal placement under the maximized state.
  EXPECT_EQ(LoadSettings(path, kScreen).Window, (WindowPlacement{10, 20, 500, 400, true}));
}

TEST(SettingsFile, SaveThenLoadKeepsEveryValue) {
  AppSettings s;
  s.Autoscroll = false;
  s.Interface = "enp3s0";
  s.Filters = {false, true,  false, true,  false, true, true, htonl(0xC0A8010A),
               true,  false, 443,   false, true,  33434};
  s.Window = {-20, 1000, 1920, 1080, false};
  TempDir dir;
  ASSERT_TRUE(SaveSettings(dir / "s.ini", s).ok);
  EXPECT_EQ(LoadSettings(dir / "s.ini", kScreen), s);
}

TEST(SettingsFile, FailedSaveReportsAndKeepsTheFile) {
  TempDir dir;
  EXPECT_EQ(SaveFailureMessage("/opt/lumacap/lumacap.ini"),
            "Unable to write to /opt/lumacap/lumacap.ini");

  // A folder that cannot exist: its parent is a regular file.
  WriteAll(dir / "plain", "x");
  const FileResult no_folder = SaveSettings(dir / "plain/sub/s.ini", AppSettings{});
  EXPECT_FALSE(no_folder.ok);
  EXPECT_FALSE(no_folder.reason.empty());

  // A path that is a folder is not read as empty and replaced.
  std::filesystem::create_directory(dir / "folder.ini");
  EXPECT_FALSE(SaveSettings(dir / "folder.ini", AppSettings{}).ok);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.ini"));

  const std::string path = dir / "locked.ini";
  const std::string before = "[GLOBAL]\nAutoscroll=0\n";
  WriteAll(path, before);
  if (!test::SetImmutable(path, true)) GTEST_SKIP() << "no immutable files here";
  const FileResult locked = SaveSettings(path, AppSettings{});
  test::SetImmutable(path, false);
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(ReadAll(path), before);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder.ini", "locked.ini", "plain"}));
}

TEST(SettingsFile, SaveCreatesTheConfigurationFolder) {
  TempDir dir;
  const std::string path = dir / "config/Lumacap/lumacap.ini";
  ASSERT_TRUE(SaveSettings(path, AppSettings{}).ok);
  EXPECT_EQ(LoadSettings(path, kScreen), Defaults());
  EXPECT_EQ(std::filesystem::status(dir / "config/Lumacap").permissions(),
            std::filesystem::perms::owner_all);
}

TEST(SettingsFile, FileNameFollowsTheExecutable) {
  const struct {
    const char* exe;
    const char* ini;
  } cases[] = {
      {"/opt/lumacap/lumacap", "/opt/lumacap/lumacap.ini"},
      {"/opt/lumacap/lumacap.bin", "/opt/lumacap/lumacap.ini"},
      {"/opt/v1.4/lumacap", "/opt/v1.4/lumacap.ini"},  // a dot in the folder is no extension
      {"/opt/x/lumacap.tar.gz", "/opt/x/lumacap.tar.ini"},
      {"/opt/x/.lumacap", "/opt/x/.lumacap.ini"},  // hidden file, no extension
      {"lumacap.", "lumacap.ini"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingsPathForExecutable(c.exe), c.ini) << c.exe;
}

TEST(SettingsFile, SettingsGoBesideTheExecutableOrToTheUserConfiguration) {
  TempDir dir;
  const std::string writable_exe = dir / "lumacap";
  WriteAll(dir / "plain", "x");
  const std::string unwritable_exe = dir / "plain/bin/lumacap";  // folder cannot be written

  const struct {
    std::string exe;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {writable_exe, "/xdg", "/home/u", dir / "lumacap.ini"},
      {unwritable_exe, "/xdg", "/home/u", "/xdg/Lumacap/lumacap.ini"},
      {unwritable_exe, "/xdg/", "/home/u", "/xdg/Lumacap/lumacap.ini"},
      {unwritable_exe, nullptr, "/home/u", "/home/u/.config/Lumacap/lumacap.ini"},
      {unwritable_exe, "", "/home/u", "/home/u/.config/Lumacap/lumacap.ini"},
      {unwritable_exe, "relative", "/home/u", "/home/u/.config/Lumacap/lumacap.ini"},
      {"", nullptr, "/home/u", "/home/u/.config/Lumacap/lumacap.ini"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseSettingsPath(c.exe, c.xdg, c.home), c.expected)
        << c.exe << " " << (c.xdg ? c.xdg : "(unset)");
  }

  // An existing file beside the executable wins even when its folder cannot
  // be written.
  std::filesystem::create_directory(dir / "ro");
  WriteAll(dir / "ro/lumacap.ini", "");
  if (!test::SetImmutable(dir / "ro", true)) GTEST_SKIP() << "no immutable folders here";
  EXPECT_EQ(ChooseSettingsPath(dir / "ro/lumacap", "/xdg", "/home/u"), dir / "ro/lumacap.ini");
  EXPECT_EQ(ChooseSettingsPath(dir / "ro/other", "/xdg", "/home/u"), "/xdg/Lumacap/lumacap.ini");
  test::SetImmutable(dir / "ro", false);
}

}  // namespace
}  // namespace lumacap
