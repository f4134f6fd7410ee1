/*
 * Exercises the settings file end to end. It reads INI text into AppSettings with its value
 * encodings, ranges and window placement rules. It writes the settings back while keeping unknown
 * lines, sections and line endings, and checks that a failed save leaves the old file untouched.
 * It also covers which path is used: beside the program when this user can write there, otherwise
 * the XDG or HOME user file, seeded once from the file beside the program, with unreadable files
 * reported with a reason. Permission cases run in a forked child as uid 65534.
 */
#include "core/settings/settings_file.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/filters/filter_input.h"
#include "file_test_support.h"

namespace lumacap {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Screen size for every load that does not pass its own; the defaults centre the 460 x 300 minimum
// window on it.
const ScreenMetrics kScreen{1920, 1080};

// The settings as the file would hold them, to show what differs.
std::string Shown(const AppSettings& s) {
  // Comparing the file text instead of the structs makes a failing expectation print which keys
  // differ.
  IniFile ini;
  WriteSettings(ini, s);
  return ini.Text();
}

// (1920 - 460) / 2 = 730 and (1080 - 300) / 2 = 390 give the default left and top.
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
  EXPECT_TRUE(s.ProgramColumn);
  EXPECT_TRUE(s.ResolveHostNames);
  EXPECT_FALSE(s.ShowHostNames);
  EXPECT_EQ(s.Window, (WindowPlacement{730, 390, 460, 300, false}));
}

// Each case starts from Defaults and applies only the changes the file should cause, so an empty
// lambda means the value was rejected or equals the default. Section and key names match
// regardless of case, blanks around values are dropped, and 0x is read as hex. Left without Top
// leaves the centred default placement.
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
      // The Program column: shown unless the file says 0.
      {"[GLOBAL]\nProgramColumn=0", [](AppSettings& s) { s.ProgramColumn = false; }},
      {"[GLOBAL]\nProgramColumn=1", [](AppSettings&) {}},
      {"[GLOBAL]\nProgramColumn=", [](AppSettings&) {}},
      // Host names: looked up unless the file says 0, shown in the list only
      // when it says 1.
      {"[GLOBAL]\nResolveHostNames=0\nShowHostNames=1",
       [](AppSettings& s) {
         s.ResolveHostNames = false;
         s.ShowHostNames = true;
       }},
      {"[GLOBAL]\nResolveHostNames=\nShowHostNames=yes", [](AppSettings&) {}},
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
         // Sizes beyond the screen, and those under 460 x 300 in the next case, are replaced by
         // the minimum rather than clamped, while left and top stay.
         s.Window = {10, 20, 460, 300, false};
       }},  // beyond: the minimum
      {"[WINDOW]\nLeft=10\nTop=20\nHeight=299\nWidth=459",
       [](AppSettings& s) {
         s.Window = {10, 20, 460, 300, false};
       }},
      {"[WINDOW]\nLeft=-1\nTop=200\nHeight=401\nWidth=801",
       [](AppSettings& s) {
         // Left -1 centres both axes even though Top is 200: (1920 - 801) / 2 = 559 and (1080 -
         // 401) / 2 = 339, halves dropped. Left -5 in the next case is kept as given.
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
  // An empty file gives no placement, so the window is centred with floored halves. (459 - 460) /
  // 2 = -0.5 gives -1, and (199 - 300) / 2 = -50.5 gives -51. On 1921 x 1081 the halves 730.5 and
  // 390.5 give 730 and 390.
  const AppSettings s = ReadSettings(ini, ScreenMetrics{459, 199});
  EXPECT_EQ(s.Window, (WindowPlacement{-1, -51, 460, 300, false}));
  EXPECT_EQ(ReadSettings(ini, ScreenMetrics{1921, 1081}).Window,
            (WindowPlacement{730, 390, 460, 300, false}));
}

TEST(SettingsFile, InRangeOrDefaultReplacesInsteadOfClamping) {
  // Bounds are inclusive, and an out-of-range value takes the given default rather than the
  // nearest bound. A range whose minimum exceeds its maximum accepts nothing.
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
  // Sections come in a fixed order with a blank line between them and none after the last. The
  // window section writes Height before Width, and the address is written as a dotted quad.
  EXPECT_EQ(ReadAll(path),
            "[GLOBAL]\nAutoscroll=1\nInterface=\nCaptureFilter=\nProgramColumn=1\nResolveHostNames="
            "1\nShowHostNames=0\n\n"
            "[FILTERS_PROTOCOLS]\nICMP=1\nIGMP=1\nTCP=1\nUDP=1\nOther=1\n\n"
            "[FILTERS_IP_ADDRESS]\nEnabled=0\nExclude=0\nIPAddress=0.0.0.0\n\n"
            "[FILTERS_TCP_PORT]\nEnabled=0\nExclude=0\nTCPPort=0\n\n"
            "[FILTERS_UDP_PORT]\nEnabled=0\nExclude=0\nUDPPort=0\n\n"
            "[WINDOW]\nMaximized=0\nLeft=12\nTop=34\nHeight=890\nWidth=567\n");
  // Reloading must give back exactly s, so nothing written is lost or read differently.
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
  // The file mixes a comment, a section name in other case, keys the program does not know and a
  // foreign section, and the save must carry all of them through untouched.
  WriteAll(path, before);
  AppSettings s = LoadSettings(path, kScreen);
  EXPECT_EQ(s.Window, (WindowPlacement{10, 20, 500, 400, false}));
  // For a maximized window the save writes only Maximized=1 and leaves Left, Top, Height and Width
  // at the normal placement read earlier.
  s.Window = {0, 0, 1920, 1080, true};
  s.Autoscroll = false;
  ASSERT_TRUE(SaveSettings(path, s).ok);
  // Keys absent from an existing section are appended after its last line (Interface after
  // Future), and sections absent from the file follow in the usual order.
  EXPECT_EQ(ReadAll(path),
            "; written by hand\n"
            "[Window]\nLeft=10\nTop=20\nHeight=400\nWidth=500\nMaximized=1\nTheme=dark\n\n"
            "[EXTRA]\nKeep=me\n\n"
            "[GLOBAL]\nAutoscroll=0\nFuture=42\nInterface=\nCaptureFilter=\nProgramColumn="
            "1\nResolveHostNames=1\nShowHostNames=0\n\n"
            "[FILTERS_PROTOCOLS]\nICMP=1\nIGMP=1\nTCP=1\nUDP=1\nOther=1\n\n"
            "[FILTERS_IP_ADDRESS]\nEnabled=0\nExclude=0\nIPAddress=0.0.0.0\n\n"
            "[FILTERS_TCP_PORT]\nEnabled=0\nExclude=0\nTCPPort=0\n\n"
            "[FILTERS_UDP_PORT]\nEnabled=0\nExclude=0\nUDPPort=0\n");
  // The next load restores the normal placement under the maximized state.
  EXPECT_EQ(LoadSettings(path, kScreen).Window, (WindowPlacement{10, 20, 500, 400, true}));
}

TEST(SettingsFile, SaveThenLoadKeepsEveryValue) {
  // Every field is set away from its default, so a key dropped by save or load shows up as a
  // difference.
  AppSettings s;
  s.Autoscroll = false;
  s.Interface = "enp3s0";
  s.Filters = {false, true,  false, true,  false, true, true, htonl(0xC0A8010A),
               true,  false, 443,   false, true,  33434};
  s.Window = {-20, 1000, 1920, 1080, false};
  s.ProgramColumn = false;
  s.ResolveHostNames = false;
  s.ShowHostNames = true;
  TempDir dir;
  ASSERT_TRUE(SaveSettings(dir / "s.ini", s).ok);
  EXPECT_EQ(LoadSettings(dir / "s.ini", kScreen), s);
}

TEST(SettingsFile, CaptureFilterRoundTripsExactly) {
  // Values the file format itself would change: blanks at the ends are
  // dropped, quotes, '=', ';', '#' and section-like text are plain bytes.
  const std::string values[] = {
      "",
      "udp port 53",
      "host 10.0.0.1 and (tcp port 80 or udp)",
      "a=b==c",
      "; comment-like",
      "# comment-like",
      "[WINDOW]",
      " leading",
      "trailing ",
      "\t both \v",
      "\f",
      "\"quoted\"",
      "\"",
      "\"\"",
      "\" half",
      "half \"",
      "'single'",
      "host caf\xC3\xA9",
  };
  TempDir dir;
  const std::string path = dir / "s.ini";
  // Each value starts from the same freshly written file so the runs stay independent. The save
  // must write the value in a form the loader restores byte for byte.
  for (const std::string& value : values) {
    SCOPED_TRACE(::testing::PrintToString(value));
    WriteAll(path, "[GLOBAL]\nAutoscroll=0\n[WINDOW]\nLeft=5\nTop=6\n");
    AppSettings s = LoadSettings(path, kScreen);
    s.CaptureFilter = value;
    ASSERT_TRUE(SaveSettings(path, s).ok);
    EXPECT_EQ(LoadSettings(path, kScreen), s) << ReadAll(path);
  }
}

TEST(SettingsFile, CaptureFilterReadAndWrittenAsOneLine) {
  TempDir dir;
  const std::string path = dir / "s.ini";
  // Missing, empty, and quoted by hand.
  const struct {
    const char* file;
    const char* expected;
  } reads[] = {
      {"[GLOBAL]\nAutoscroll=0\n", ""},
      {"[GLOBAL]\nCaptureFilter=\n", ""},
      {"[global]\ncapturefilter =  \"udp port 53\"  \r\n", "udp port 53"},
      {"[GLOBAL]\nCaptureFilter=udp port 53 ; not a comment\n", "udp port 53 ; not a comment"},
  };
  // A value quoted by hand is unquoted after the blanks around it are dropped. A semicolon inside
  // a value is kept rather than starting a comment.
  for (const auto& c : reads) {
    WriteAll(path, c.file);
    EXPECT_EQ(LoadSettings(path, kScreen).CaptureFilter, c.expected) << c.file;
  }

  // A line break is a blank to the filter language: it becomes a space, and
  // cannot start a line of its own in the file.
  WriteAll(path, "");
  AppSettings s = LoadSettings(path, kScreen);
  s.CaptureFilter = "udp\nport 53\r\n[WINDOW]\nMaximized=1\n";
  ASSERT_TRUE(SaveSettings(path, s).ok);
  const AppSettings loaded = LoadSettings(path, kScreen);
  // Each LF becomes one space and a CR LF pair becomes two, so the text holds two spaces after 53
  // and the would-be [WINDOW] line stays inside the value.
  EXPECT_EQ(loaded.CaptureFilter, "udp port 53  [WINDOW] Maximized=1 ");
  // Had the line break survived, Maximized=1 would have been read as a window key.
  EXPECT_FALSE(loaded.Window.Maximized);
}

TEST(SettingsFile, FailedSaveReportsAndKeepsTheFile) {
  TempDir dir;
  EXPECT_EQ(SaveFailureMessage("/opt/lumacap/lumacap.ini"),
            "Unable to write to /opt/lumacap/lumacap.ini");

  // A folder that cannot exist: its parent is a regular file.
  WriteAll(dir / "plain", "x");
  // The parent path is a regular file, so the folder cannot be created, and the result must carry
  // a non-empty reason.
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
  // Setting the immutable flag needs rights the test may lack, so the test is skipped then. The
  // flag is cleared right after the save so that TempDir can remove the file.
  if (!test::SetImmutable(path, true)) GTEST_SKIP() << "no immutable files here";
  const FileResult locked = SaveSettings(path, AppSettings{});
  test::SetImmutable(path, false);
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(ReadAll(path), before);
  // Only the three entries made here remain, so the failed save left no other file in the folder.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder.ini", "locked.ini", "plain"}));
}

TEST(SettingsFile, SaveCreatesTheConfigurationFolder) {
  TempDir dir;
  const std::string path = dir / "config/Lumacap/lumacap.ini";
  // The save creates every folder on the path that does not exist yet, and reading the written
  // defaults back gives Defaults() on this screen.
  ASSERT_TRUE(SaveSettings(path, AppSettings{}).ok);
  EXPECT_EQ(LoadSettings(path, kScreen), Defaults());
  // The created folder grants read, write and search to its owner only.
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
  // Only a dot in the file name starts an extension, and the last such dot with what follows is
  // replaced by .ini. A name that starts with its only dot gets .ini appended, and an empty path
  // gives an empty result.
  for (const auto& c : cases) EXPECT_EQ(SettingsPathForExecutable(c.exe), c.ini) << c.exe;
}

TEST(SettingsFile, UserSettingsPathTakesXdgThenHome) {
  const struct {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/xdg", "/home/u", "/xdg/Lumacap/lumacap.ini"},
      {"/xdg//", "/home/u", "/xdg/Lumacap/lumacap.ini"},
      {"", "/home/u", "/home/u/.config/Lumacap/lumacap.ini"},
      {"relative", "/home/u", "/home/u/.config/Lumacap/lumacap.ini"},
      {"/", "/home/u", "/Lumacap/lumacap.ini"},
      {"", "relative", ""},  // would depend on the folder the program started in
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UserSettingsPath(c.xdg, c.home), c.expected) << c.xdg << " " << c.home;
  }
}

// Runs `body` in a child process as uid and gid 65534 with no supplementary
// group and returns what it returned; as root the permission bits that the
// settings rule looks at would stop nothing.
std::string AsUnprivilegedUser(const std::function<std::string()>& body) {
  int channel[2];
  // The pipe carries body's answer back to the parent; the child's exit status is never looked at.
  if (::pipe(channel) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  // In the child, supplementary groups and gid are dropped before uid, since once setuid succeeds
  // the process can no longer change them.
  if (pid == 0) {
    ::close(channel[0]);
    std::string answer = "cannot become uid 65534";
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      answer = body();
    }
    // The child leaves through _exit so it runs none of the exit handlers or stream flushes copied
    // from the test process.
    const ssize_t written = ::write(channel[1], answer.data(), answer.size());
    ::_exit(written == static_cast<ssize_t>(answer.size()) ? 0 : 1);
  }
  ::close(channel[1]);
  // The parent closed its write end, so read returns 0 once the child's end closes at exit, which
  // ends the loop.
  std::string answer;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) answer.append(buffer, n);
  ::close(channel[0]);
  // waitpid reaps the child so that no zombie outlives the call.
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

// A sparse file of `size` bytes.
void WriteSized(const std::string& path, std::uintmax_t size) {
  WriteAll(path, "[GLOBAL]\nAutoscroll=0\n");
  // resize_file pads with zero bytes after the valid text, giving exactly size bytes whose first
  // lines still parse.
  std::filesystem::resize_file(path, size);
}

TEST(SettingsFile, ChoiceBesideTheProgramOrInTheUserFolder) {
  // Each case builds a situation, then asks where settings for bin/lumacap go. They go beside the
  // program, or to the XDG user file, seeded from a regular file beside the program when one
  // exists but may not be used there.
  constexpr std::uintmax_t kLimit = IniFile::kMaxFileSize;
  enum Place { kBeside, kUser };
  // Each case makes its program folder `bin` in a folder of its own, the
  // program being bin/lumacap; `installed` names bin as the install folder
  // through a link to it. false from make: not possible here.
  const struct {
    const char* name;
    std::function<bool(const std::string& bin)> make;
    bool installed;
    Place place;
    bool seeded;
  } cases[] = {
      {"no file, writable folder", [](const std::string&) { return true; }, false, kBeside, false},
      {"writable file",
       [](const std::string& bin) {
         WriteAll(bin + "/lumacap.ini", "");
         return true;
       },
       false, kBeside, false},
      {"link to a file in a writable folder",
       [](const std::string& bin) {
         WriteAll(bin + "/../elsewhere.ini", "");
         std::filesystem::create_symlink("../elsewhere.ini", bin + "/lumacap.ini");
         return true;
       },
       false, kBeside, false},
      {"file of exactly the limit",
       [&](const std::string& bin) {
         // Exactly kMaxFileSize is still accepted. One byte more, in the next case, sends the
         // choice to the user folder with the oversized file as seed.
         WriteSized(bin + "/lumacap.ini", kLimit);
         return true;
       },
       false, kBeside, false},
      {"file over the limit",
       [&](const std::string& bin) {
         WriteSized(bin + "/lumacap.ini", kLimit + 1);
         return true;
       },
       false, kUser, true},
      {"folder",
       [](const std::string& bin) {
         return std::filesystem::create_directory(bin + "/lumacap.ini");
       },
       false, kUser, false},
      {"link to a folder",
       [](const std::string& bin) {
         std::filesystem::create_symlink(bin, bin + "/lumacap.ini");
         return true;
       },
       false, kUser, false},
      {"pipe",
       [](const std::string& bin) { return ::mkfifo((bin + "/lumacap.ini").c_str(), 0666) == 0; },
       false, kUser, false},
      {"link to a device",
       [](const std::string& bin) {
         std::filesystem::create_symlink("/dev/null", bin + "/lumacap.ini");
         return true;
       },
       false, kUser, false},
      {"read-only file",
       [](const std::string& bin) {
         WriteAll(bin + "/lumacap.ini", "");
         // An immutable file cannot be written even by root, so the case holds whoever runs it;
         // false means the flag could not be set.
         return test::SetImmutable(bin + "/lumacap.ini", true);
       },
       false, kUser, true},
      {"read-only folder, no file",
       [](const std::string& bin) { return test::SetImmutable(bin, true); }, false, kUser, false},
      {"writable file in a read-only folder",  // the save renames a file into the folder
       [](const std::string& bin) {
         WriteAll(bin + "/lumacap.ini", "");
         return test::SetImmutable(bin, true);
       },
       false, kUser, true},
      {"installed, no file", [](const std::string&) { return true; }, true, kUser, false},
      {"installed, a writable file beside",
       [](const std::string& bin) {
         WriteAll(bin + "/lumacap.ini", "");
         return true;
       },
       true, kUser, true},
  };

  TempDir dir;
  int serial = 0;
  std::vector<std::string> not_made;
  for (const auto& c : cases) {
    // Each case gets its own numbered root so that files left by one cannot affect the next.
    const std::string root = dir / std::to_string(serial++);
    const std::string bin = root + "/bin";
    std::filesystem::create_directories(bin);
    // bin-link lets the installed cases name bin through a link, so matching the install folder
    // must see through it.
    std::filesystem::create_directory_symlink(bin, root + "/bin-link");
    if (!c.make(bin)) {
      not_made.push_back(c.name);
      continue;
    }
    // The folders are the install folder, XDG and HOME. The cases that are not installed point the
    // install folder at a path that does not exist.
    SettingsFolders folders{c.installed ? root + "/bin-link/" : dir / "elsewhere", "/xdg",
                            "/home/u"};
    const SettingsChoice expected{
        c.place == kBeside ? bin + "/lumacap.ini" : "/xdg/Lumacap/lumacap.ini",
        c.seeded ? bin + "/lumacap.ini" : ""};
    EXPECT_EQ(ChooseSettingsPath(bin + "/lumacap", folders), expected) << c.name;
    // The flags are cleared after every case so that later cases and the TempDir cleanup can write
    // and remove these paths.
    test::SetImmutable(bin + "/lumacap.ini", false);
    test::SetImmutable(bin, false);
  }

  // Without a folder of the user's own: the seed is read, nothing written.
  EXPECT_EQ(ChooseSettingsPath(dir / "0/bin/lumacap", {dir / "0/bin", "", ""}),
            (SettingsChoice{"", ""}));
  // With no program path nothing lies beside it, so only the XDG path is offered, with no seed.
  EXPECT_EQ(ChooseSettingsPath("", {"", "/xdg", ""}),
            (SettingsChoice{"/xdg/Lumacap/lumacap.ini", ""}));
  // Cases that could not be set up are reported only after all the others and the two checks above
  // have run.
  if (!not_made.empty())
    GTEST_SKIP() << "not possible here: " << ::testing::PrintToString(not_made);
}

TEST(SettingsFile, ChoiceFollowsThisUsersPermissions) {
  TempDir dir;
  // dir is opened to everyone so uid 65534 can reach bin and own. The chown below needs the test
  // to run as root.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
  const std::string bin = dir / "bin";  // root's, not writable by others
  std::filesystem::create_directory(bin);
  // bin stays root's with mode 0755, so 65534 may read it but not write there.
  std::filesystem::permissions(bin, static_cast<std::filesystem::perms>(0755));
  const std::string own = dir / "own";  // the user's own folder
  std::filesystem::create_directory(own);
  // own becomes 65534's folder, so a program kept there sits in the user's own folder.
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  const std::string user_file = "/xdg/Lumacap/lumacap.ini";
  const SettingsFolders folders{"", "/xdg", "/home/u"};

  const struct {
    std::string program;
    mode_t mode;  // of the file beside the program (root's)
    SettingsChoice expected;
  } cases[] = {
      {bin + "/lumacap", 0644, {user_file, bin + "/lumacap.ini"}},  // readable: the seed
      {bin + "/lumacap", 0600, {user_file, ""}},                    // not even readable
      {own + "/lumacap", 0644, {user_file, own + "/lumacap.ini"}},  // another's file
      {own + "/lumacap", 0666, {own + "/lumacap.ini", ""}},
  };
  for (const auto& c : cases) {
    const std::string beside = SettingsPathForExecutable(c.program);
    // The file beside each program is created by root and given the case's mode, so only that mode
    // decides what 65534 may do with it.
    WriteAll(beside, "");
    ::chmod(beside.c_str(), c.mode);
    // ChooseSettingsPath runs in the child, and the choice comes back through the pipe as
    // path|seed text.
    const std::string chosen = AsUnprivilegedUser([&] {
      const SettingsChoice choice = ChooseSettingsPath(c.program, folders);
      return choice.path + "|" + choice.seed;
    });
    EXPECT_EQ(chosen, c.expected.path + "|" + c.expected.seed) << c.program << " " << c.mode;
    std::filesystem::remove(beside);
  }
  // No file yet: the program folder is the user's.
  EXPECT_EQ(AsUnprivilegedUser([&] { return ChooseSettingsPath(own + "/lumacap", folders).path; }),
            own + "/lumacap.ini");
  EXPECT_EQ(AsUnprivilegedUser([&] { return ChooseSettingsPath(bin + "/lumacap", folders).path; }),
            user_file);
}

TEST(SettingsFile, SeedIsCopiedOnceThenTheUserFileCounts) {
  TempDir dir;
  const std::string seed = dir / "lumacap.ini";
  const std::string seed_text = "; shipped\r\n[GLOBAL]\r\nAutoscroll=0\r\nTheme=dark\r\n";
  WriteAll(seed, seed_text);
  const SettingsChoice choice{dir / "config/Lumacap/lumacap.ini", seed};

  IgnoredSettings ignored{"x", "y"};
  // On first use the seed is copied to the user path, so Autoscroll=0 comes from it. ignored is
  // reset to empty when nothing is skipped, replacing x and y.
  EXPECT_FALSE(LoadChosenSettings(choice, kScreen, &ignored).Autoscroll);
  EXPECT_EQ(ignored.path + ignored.reason, "");
  EXPECT_EQ(ReadAll(choice.path), seed_text);  // every line, as it was
  // The folder created for the copy is owner only, like the one a save creates.
  EXPECT_EQ(std::filesystem::status(dir / "config/Lumacap").permissions(),
            std::filesystem::perms::owner_all);

  // Later runs read the user's file, whatever the seed says now.
  ASSERT_TRUE(SaveSettings(choice.path, AppSettings{}).ok);
  WriteAll(seed, "[GLOBAL]\nAutoscroll=0\n");
  // Once the user's file exists it wins: Autoscroll is back at the default the save wrote, and the
  // seed is never rewritten.
  EXPECT_TRUE(LoadChosenSettings(choice, kScreen, &ignored).Autoscroll);
  EXPECT_EQ(ReadAll(seed), "[GLOBAL]\nAutoscroll=0\n");

  // No user's file to be had (its folder cannot be made), or none at all:
  // this run still starts from the seed.
  WriteAll(dir / "plain", "x");
  // dir/plain is a file, so the Lumacap folder under it cannot be made, yet the seed is still read
  // for this run.
  EXPECT_FALSE(
      LoadChosenSettings({dir / "plain/Lumacap/lumacap.ini", seed}, kScreen, &ignored).Autoscroll);
  EXPECT_FALSE(LoadChosenSettings({"", seed}, kScreen, &ignored).Autoscroll);
  EXPECT_EQ(ignored.path + ignored.reason, "");
}

TEST(SettingsFile, FileThatCannotBeReadIsReportedWithTheReason) {
  TempDir dir;
  const std::string user = dir / "user.ini";
  const std::string seed = dir / "seed.ini";
  const struct {
    const char* name;
    std::function<void()> make;
    SettingsChoice choice;
    IgnoredSettings expected;
  } cases[] = {
      {"user's file too large",
       [&] { WriteSized(user, IniFile::kMaxFileSize + 1); },
       {user, ""},
       {user, "File too large"}},
      {"user's file is a folder",
       [&] { std::filesystem::create_directory(user); },
       {user, seed},
       {user, "Is a directory"}},
      {"seed too large",
       [&] { WriteSized(seed, IniFile::kMaxFileSize + 1); },
       {user, seed},
       {seed, "File too large"}},
      {"no file at all", [] {}, {user, seed}, {"", ""}},
      {"a readable file",
       [&] { WriteAll(user, "[GLOBAL]\nAutoscroll=0\n"); },
       {user, ""},
       {"", ""}},
  };
  for (const auto& c : cases) {
    // user and seed are removed before each case so that one case's file or folder cannot carry
    // into the next.
    std::filesystem::remove_all(user);
    std::filesystem::remove_all(seed);
    c.make();
    IgnoredSettings ignored;
    const AppSettings settings = LoadChosenSettings(c.choice, kScreen, &ignored);
    EXPECT_EQ(ignored.path + "|" + ignored.reason, c.expected.path + "|" + c.expected.reason)
        << c.name;
    // A reported file is not used at all, so the settings stay at their defaults.
    if (!c.expected.reason.empty()) {
      EXPECT_EQ(Shown(settings), Shown(Defaults())) << c.name;
    }
    // A rejected seed must not be copied to the user path.
    if (c.expected.path == seed) {
      EXPECT_FALSE(std::filesystem::exists(user)) << "an ignored seed was copied";
    }
  }

  // A file this user may not read.
  std::filesystem::permissions(dir.path(), static_cast<std::filesystem::perms>(0755));
  // dir becomes 0755 so 65534 can reach the file, but mode 0600 on a root-owned file stops the
  // read, and Autoscroll stays at its default 1.
  WriteAll(user, "[GLOBAL]\nAutoscroll=0\n");
  ::chmod(user.c_str(), 0600);
  EXPECT_EQ(AsUnprivilegedUser([&] {
              IgnoredSettings ignored;
              const bool autoscroll = LoadChosenSettings({user, ""}, kScreen, &ignored).Autoscroll;
              return ignored.path + "|" + ignored.reason + "|" + (autoscroll ? "1" : "0");
            }),
            user + "|Permission denied|1");
}

// Edges the window system cannot hold are brought to the farthest it can,
// where an edge plus a size still fits an int; every other edge stays.
TEST(SettingsFile, WindowEdgesAreKeptAsFarAsTheWindowSystemReaches) {
  // Values past the farthest edge in either direction, the int extremes included, come back as
  // plus or minus kFarthestWindowEdge. -1000000, 1000000, -2 and 0 stay. Because -2 stays, only -1
  // triggers centring.
  const int far = kFarthestWindowEdge;
  const struct {
    const char* file;
    int left, top;
  } cases[] = {
      {"Left=100\nTop=2147483647", 100, far},
      {"Left=2147483400\nTop=100", far, 100},
      {"Left=-2147483648\nTop=-2147483648", -far, -far},
      {"Left=16777216\nTop=-16777216", far, -far},
      {"Left=16777215\nTop=-16777215", far, -far},
      {"Left=-1000000\nTop=1000000", -1000000, 1000000},
      {"Left=-2\nTop=0", -2, 0},
  };
  for (const auto& c : cases) {
    const std::string text = std::string("[WINDOW]\nWidth=500\nHeight=400\n") + c.file;
    // IniFile::Parse reads straight from the text. The 500 x 400 size fits the screen, so only the
    // edges vary.
    const WindowPlacement w = ReadSettings(IniFile::Parse(text), kScreen).Window;
    EXPECT_EQ(w, (WindowPlacement{c.left, c.top, 500, 400, false})) << c.file;
  }
}

TEST(SettingsFile, FailureMessageGivesTheReasonAfterThePath) {
  // With a reason, the message adds it after the path and a colon. The one-argument form earlier
  // has no colon.
  EXPECT_EQ(SaveFailureMessage("/home/u/.config/Lumacap/lumacap.ini", "Permission denied"),
            "Unable to write to /home/u/.config/Lumacap/lumacap.ini: Permission denied");
}

}  // namespace
}  // namespace lumacap
