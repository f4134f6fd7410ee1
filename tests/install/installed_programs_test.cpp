// The installed programs as an unprivileged user runs them: uid 65534,
// with or without the group lumacap, from a staging install of this build.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "loopback_traffic.h"
#include "staged_install.h"

namespace lumacap::test {
namespace {

namespace fs = std::filesystem;

// One install shared by the tests here, which only run what it holds.
StagedInstall& Installed() {
  static StagedInstall install;
  return install;
}

#define REQUIRE_INSTALL()                                                      \
  do {                                                                         \
    if (!Installed().problem().empty()) GTEST_SKIP() << Installed().problem(); \
    ASSERT_EQ(Installed().result().exit_code, 0) << Installed().result().err;  \
  } while (false)

#ifdef LUMACAP_HAVE_HELPER
#define REQUIRE_HELPER() REQUIRE_INSTALL()
#else
#define REQUIRE_HELPER() GTEST_SKIP() << "lumacap-capture is not part of this build"
#endif

// A home folder of the unprivileged user's own, with its runtime folder.
std::string MakeHome(const std::string& name) {
  const std::string home = Installed().Scratch() + "/" + name;
  fs::create_directories(home + "/run");
  for (const std::string& folder : {home, home + "/run"}) {
    if (::chown(folder.c_str(), kUnprivileged, kUnprivileged) != 0) return {};
    fs::permissions(folder, fs::perms::owner_all);
  }
  return home;
}

#ifdef LUMACAP_CAPS_PROBE
std::uint64_t CapabilityMask(const std::string& status, const std::string& name) {
  const std::size_t at = status.find(name + ":");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + name.size() + 1), nullptr, 16);
}

// Runs `program` (the desktop program) as uid 65534 in the group lumacap
// with the probe plugin planted through the environment; returns the
// capability lines the plugin wrote once loaded, empty when it never was.
std::string CapabilitiesOfAPlantedPlugin(const std::string& program) {
  const std::string home = MakeHome("plugin-home");
  const std::string plugins = Installed().Scratch() + "/plugins";
  fs::create_directories(plugins + "/generic");
  fs::copy_file(LUMACAP_CAPS_PROBE, plugins + "/generic/liblumacapcapsprobe.so",
                fs::copy_options::overwrite_existing);
  const std::string report = home + "/caps.txt";
  fs::remove(report);
  ChildProcess window(AsUnprivileged(
      true,
      {"HOME=" + home, "XDG_RUNTIME_DIR=" + home + "/run", "QT_QPA_PLATFORM=offscreen",
       "QT_PLUGIN_PATH=" + plugins, "QT_QPA_GENERIC_PLUGINS=lumacapcapsprobe",
       "LUMACAP_CAPS_PROBE_FILE=" + report},
      {program}));
  const bool written = WaitFor([&] { return fs::exists(report); }, 30.0);
  window.Signal(SIGTERM);
  const ChildProcess::Result ended = window.Finish(20);
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  if (!written) ADD_FAILURE() << "the plugin was never loaded:\n" << ended.err;
  return text.str();
}

#endif

TEST(InstalledPrograms, APluginPlantedInTheEnvironmentRunsWithoutCapabilities) {
#ifndef LUMACAP_CAPS_PROBE
  GTEST_SKIP() << "the desktop program is not part of this build";
#else
  REQUIRE_INSTALL();
  constexpr std::uint64_t kNetRaw = std::uint64_t{1} << 13;

  // The hole this layout closes: a program file with a capability loads the
  // plugin, whose code then holds the capability.
  const std::string exposed = Installed().Scratch() + "/exposed-lumacap";
  fs::copy_file(Installed().Bin("lumacap"), exposed);
  ASSERT_EQ(test::Run({Tool("setcap"), "cap_net_raw=ep", exposed}).exit_code, 0);
  const std::string with_capability = CapabilitiesOfAPlantedPlugin(exposed);
  fs::remove(exposed);
  EXPECT_EQ(CapabilityMask(with_capability, "CapPrm") & kNetRaw, kNetRaw) << with_capability;

  // The installed program holds none.
  const std::string installed = CapabilitiesOfAPlantedPlugin(Installed().Bin("lumacap"));
  EXPECT_EQ(CapabilityMask(installed, "CapEff"), 0u) << installed;
  EXPECT_EQ(CapabilityMask(installed, "CapPrm"), 0u) << installed;
#endif
}

// The text of the last line that is not empty.
std::string LastLine(const std::string& text) {
  std::string last;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) last = line;
  }
  return last;
}

TEST(InstalledPrograms, AMemberOfTheGroupCapturesOnLoopback) {
  REQUIRE_HELPER();
  ChildProcess cli(AsUnprivileged(true, {"HOME=" + MakeHome("member-home")},
                                  {Installed().Bin("lumacap-cli"), "-i", "lo", "-c", "3"}));
  // Datagrams until the capture has its three rows and ends; bounded.
  for (int sent = 0; sent < 200 && !cli.WaitForErr("datagrams received", 0.05); ++sent) {
    SendUdp(40001, 40002, "lumacap install test");
  }
  const ChildProcess::Result result = cli.Finish(20);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::istringstream rows(result.out);
  int udp_rows = 0;
  for (std::string row; std::getline(rows, row);) {
    if (row.find("\t127.0.0.1\t127.0.0.1\t") != std::string::npos &&
        row.find("\tUDP\t40001 > 40002") != std::string::npos) {
      ++udp_rows;
    }
  }
  EXPECT_EQ(udp_rows, 3) << result.out << result.err;
}

// What --program shows a member of the group: its own program by name, root's
// by its user, whose processes it may not look into.
TEST(InstalledPrograms, AMemberSeesItsOwnProgramsByNameAndRootsByUser) {
  REQUIRE_HELPER();
  ChildProcess cli(
      AsUnprivileged(true, {"HOME=" + MakeHome("program-home")},
                     {Installed().Bin("lumacap-cli"), "--program", "-i", "lo", "--duration", "3"}));
  ASSERT_TRUE(cli.WaitForErr("Capturing on lo\n")) << cli.Finish(5).err;
  ASSERT_FALSE(Tool("python3").empty());
  // The member's own program: UDP from port 40011, 40 datagrams 50 ms apart.
  ChildProcess own(AsUnprivileged(true, {},
                                  {Tool("python3"), "-c",
                                   "import socket, time\n"
                                   "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                   "s.bind(('127.0.0.1', 40011))\n"
                                   "for i in range(40):\n"
                                   "    s.sendto(b'own', ('127.0.0.1', 40012))\n"
                                   "    time.sleep(0.05)\n"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string own_name;
  std::getline(std::ifstream("/proc/" + std::to_string(own.pid()) + "/comm"), own_name);
  // Root's: this test's own socket, open while it sends.
  {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(40013);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
    at.sin_port = htons(40014);
    for (int i = 0; i < 20; ++i) {
      ::sendto(fd, "root's", 6, 0, reinterpret_cast<const sockaddr*>(&at), sizeof at);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::close(fd);
  }
  EXPECT_EQ(own.Finish(10).exit_code, 0);
  const ChildProcess::Result result = cli.Finish(20);
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const std::string own_text = own_name + " (" + std::to_string(own.pid()) + ")";
  int own_rows = 0, own_named = 0, root_rows = 0, root_named = 0;
  std::istringstream rows(result.out);
  for (std::string row; std::getline(rows, row);) {
    const std::string program = row.substr(row.rfind('\t') + 1);
    if (row.find("\tUDP\t40011 > 40012") != std::string::npos) {
      ++own_rows;
      if (!program.empty()) {
        EXPECT_EQ(program, own_text) << row;
      }
      own_named += program == own_text;
    } else if (row.find("\tUDP\t40013 > 40014") != std::string::npos) {
      ++root_rows;
      if (!program.empty()) {
        EXPECT_EQ(program, "user root") << row;
      }
      root_named += program == "user root";
    }
  }
  EXPECT_GT(own_rows, 0) << result.out << result.err;
  EXPECT_GE(own_named * 100, own_rows * 95) << result.out;
  EXPECT_GT(root_rows, 0) << result.out;
  EXPECT_GE(root_named * 100, root_rows * 95) << result.out;
}

TEST(InstalledPrograms, SomeoneOutsideTheGroupIsToldHowToGetTheRight) {
  REQUIRE_HELPER();
  const ChildProcess::Result result =
      test::Run(AsUnprivileged(false, {"HOME=" + MakeHome("outsider-home")},
                               {Installed().Bin("lumacap-cli"), "-i", "lo", "-c", "1"}));
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  const passwd* user = ::getpwuid(kUnprivileged);
  const std::string name = user != nullptr ? user->pw_name : "USER";
  EXPECT_EQ(LastLine(result.err),
            "Capturing needs membership of the group lumacap (sudo usermod -aG lumacap " + name +
                ", then log in again), or run as root.")
      << result.err;
}

}  // namespace
}  // namespace lumacap::test
