// What the install gives the desktop, read by the desktop's own tools: the
// entry checked by desktop-file-validate, the AppStream file by
// appstreamcli, the capture file types and the
// program that opens them as gio (the library file managers use) sees them,
// and `make install`'s summary.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "staged_install.h"

namespace lumacap::test {
namespace {

namespace fs = std::filesystem;

#define SKIP_WITHOUT_STAGING(install) \
  if (!(install).problem().empty()) GTEST_SKIP() << (install).problem()

#ifdef LUMACAP_CAPS_PROBE
#define REQUIRE_DESKTOP_PROGRAM()
#else
#define REQUIRE_DESKTOP_PROGRAM() GTEST_SKIP() << "the desktop program is not part of this build"
#endif

// gio run as a file manager of a desktop whose only data folder is the
// install's share folder and whose PATH starts with its bin folder.
ChildProcess::Result Gio(const StagedInstall& install, const std::vector<std::string>& args) {
  const std::string home = install.Scratch() + "/gio-home";
  fs::create_directories(home);
  std::vector<std::string> argv = {"/usr/bin/env",
                                   "-i",
                                   "PATH=" + install.Bin("") + ":/usr/bin:/bin",
                                   "HOME=" + home,
                                   "XDG_DATA_HOME=" + home + "/data",
                                   "XDG_CONFIG_HOME=" + home + "/config",
                                   "XDG_DATA_DIRS=" + install.Data(""),
                                   Tool("gio")};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

// The type gio gives a file, from its name and its first bytes.
std::string ContentType(const StagedInstall& install, const std::string& path) {
  const ChildProcess::Result shown = Gio(install, {"info", "-a", "standard::content-type", path});
  const std::string key = "standard::content-type: ";
  const std::size_t at = shown.out.find(key);
  if (shown.exit_code != 0 || at == std::string::npos) return "(none) " + shown.err;
  const std::size_t start = at + key.size();
  return shown.out.substr(start, shown.out.find('\n', start) - start);
}

// The first bytes of a capture file: a pcap file header (24 bytes) with
// the magic number in the given byte order, or a pcapng section header.
std::string PcapHeader(std::uint32_t magic, bool big_endian) {
  std::string bytes(24, '\0');
  for (int i = 0; i < 4; ++i) {
    const int shift = 8 * (big_endian ? 3 - i : i);
    bytes[static_cast<std::size_t>(i)] = static_cast<char>((magic >> shift) & 0xff);
  }
  bytes[big_endian ? 5 : 4] = 2;  // version 2.4
  bytes[big_endian ? 7 : 6] = 4;
  return bytes;
}

std::string PcapngHeader(bool big_endian) {
  std::string bytes = "\x0a\x0d\x0d\x0a";
  bytes += big_endian ? std::string("\0\0\0\x1c", 4) : std::string("\x1c\0\0\0", 4);
  bytes += big_endian ? "\x1a\x2b\x3c\x4d" : "\x4d\x3c\x2b\x1a";
  bytes += std::string(16, '\xff');
  return bytes;
}

TEST(DesktopFiles, FileManagersOfferLumacapForCaptureFilesAndTheUninstallTakesItBack) {
  REQUIRE_DESKTOP_PROGRAM();
  ASSERT_FALSE(Tool("desktop-file-validate").empty()) << "Debian package desktop-file-utils";
  ASSERT_FALSE(Tool("gio").empty()) << "Debian package libglib2.0-bin";
  ASSERT_FALSE(Tool("appstreamcli").empty()) << "Debian package appstream";
  // Into a prefix of its own, as into /usr/local: the install updates the
  // databases there itself.
  StagedInstall install(StagedInstall::Layout::Prefix);
  SKIP_WITHOUT_STAGING(install);
  ASSERT_EQ(install.result().exit_code, 0) << install.result().out << install.result().err;

  const std::string entry = install.Data("applications/lumacap.desktop");
  const ChildProcess::Result validated = test::Run({Tool("desktop-file-validate"), entry});
  EXPECT_EQ(validated.exit_code, 0);
  EXPECT_EQ(validated.out + validated.err, "");
  // The file manager hands the file it opens to the program.
  const std::string text = ReadFile(entry);
  EXPECT_NE(text.find("\nExec=lumacap %f\n"), std::string::npos) << text;

  // What software centres read: valid, and naming the entry installed.
  const std::string metainfo = install.Data("metainfo/org.lumacap.Lumacap.metainfo.xml");
  const ChildProcess::Result appstream =
      test::Run({Tool("appstreamcli"), "validate", "--no-net", metainfo});
  EXPECT_EQ(appstream.exit_code, 0) << appstream.out << appstream.err;
  EXPECT_NE(ReadFile(metainfo).find(">lumacap.desktop</launchable>"), std::string::npos);

  for (const char* type : {"application/vnd.tcpdump.pcap", "application/x-pcapng"}) {
    const ChildProcess::Result offered = Gio(install, {"mime", type});
    EXPECT_NE(offered.out.find("Registered applications:\n\tlumacap.desktop\n"), std::string::npos)
        << type << "\n"
        << offered.out << offered.err;
  }

  // Known by their first bytes whatever their name, and by their name.
  const std::string files = install.Scratch() + "/files";
  fs::create_directories(files);
  const struct {
    const char* name;
    std::string bytes;
    const char* type;
  } cases[] = {
      {"micro-little", PcapHeader(0xa1b2c3d4, false), "application/vnd.tcpdump.pcap"},
      {"micro-big", PcapHeader(0xa1b2c3d4, true), "application/vnd.tcpdump.pcap"},
      {"nano-little", PcapHeader(0xa1b23c4d, false), "application/vnd.tcpdump.pcap"},
      {"nano-big", PcapHeader(0xa1b23c4d, true), "application/vnd.tcpdump.pcap"},
      {"ng-little", PcapngHeader(false), "application/x-pcapng"},
      {"ng-big", PcapngHeader(true), "application/x-pcapng"},
      {"trace.pcap", PcapHeader(0xa1b2c3d4, false), "application/vnd.tcpdump.pcap"},
      {"trace.cap", PcapHeader(0xa1b23c4d, true), "application/vnd.tcpdump.pcap"},
      {"trace.pcapng", PcapngHeader(false), "application/x-pcapng"},
      // A section header's type without its byte-order magic is no pcapng.
      {"not-ng", std::string("\x0a\x0d\x0d\x0a", 4) + std::string(24, '\0'),
       "application/octet-stream"},
  };
  for (const auto& c : cases) {
    WriteFile(files + "/" + c.name, c.bytes);
    EXPECT_EQ(ContentType(install, files + "/" + c.name), c.type) << c.name;
  }

  // The uninstall takes everything away: the files, the databases made
  // from them, and every folder the install made.
  const ChildProcess::Result removed = install.Uninstall();
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(Tree(install.root()), std::vector<std::string>());
}

TEST(DesktopFiles, UninstallLeavesOtherProgramsTypesAndEntriesKnown) {
  REQUIRE_DESKTOP_PROGRAM();
  ASSERT_FALSE(Tool("gio").empty()) << "Debian package libglib2.0-bin";
  StagedInstall install(StagedInstall::Layout::Prefix, [](const StagedInstall& staged) {
    fs::create_directories(staged.Data("mime/packages"));
    std::ofstream(staged.Data("mime/packages/example.xml"))
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
           "  <mime-type type=\"application/x-example-trace\">\n"
           "    <comment>Example trace</comment>\n"
           "    <glob pattern=\"*.extrace\"/>\n"
           "  </mime-type>\n"
           "</mime-info>\n";
    fs::create_directories(staged.Data("applications"));
    std::ofstream(staged.Data("applications/example.desktop"))
        << "[Desktop Entry]\nType=Application\nName=Example\nExec=sh %f\n"
           "MimeType=application/x-example-trace;\n";
  });
  SKIP_WITHOUT_STAGING(install);
  ASSERT_EQ(install.result().exit_code, 0) << install.result().out << install.result().err;
  const std::string files = install.Scratch() + "/files";
  fs::create_directories(files);
  WriteFile(files + "/a.extrace", "example");
  WriteFile(files + "/b.pcapng", PcapngHeader(false));
  ASSERT_EQ(ContentType(install, files + "/b.pcapng"), "application/x-pcapng");

  const ChildProcess::Result removed = install.Uninstall();
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  for (const std::string& path : Tree(install.root())) {
    EXPECT_EQ(path.find("lumacap"), std::string::npos) << path;
  }
  // The databases are made again without Lumacap's types and entry.
  EXPECT_EQ(ContentType(install, files + "/a.extrace"), "application/x-example-trace");
  EXPECT_EQ(ContentType(install, files + "/b.pcapng"), "application/octet-stream");
  const std::string gathered = ReadFile(install.Data("applications/mimeinfo.cache"));
  EXPECT_NE(gathered.find("application/x-example-trace=example.desktop;"), std::string::npos)
      << gathered;
  EXPECT_EQ(gathered.find("lumacap"), std::string::npos) << gathered;
}

TEST(DesktopFiles, MakeInstallShowsASummaryAndTheBuildOnlyWhenItFails) {
  StagedInstall install(StagedInstall::Layout::MakeInstall);
  SKIP_WITHOUT_STAGING(install);
  const std::string said = install.result().out + install.result().err;
  ASSERT_EQ(install.result().exit_code, 0) << said;

  for (const std::string& line : Lines(said)) {
    EXPECT_EQ(line.find("Installing:"), std::string::npos) << line;
    EXPECT_EQ(line.find("Built target"), std::string::npos) << line;
    EXPECT_EQ(line.find("-- "), std::string::npos) << line;
  }
  // What went where, and what is left to do.
  for (const std::string& part :
       {"is staged in " + install.root() + " for " + kPrefix + ":", std::string("  bin/ "),
        std::string("lumacap-cli"), std::string("  share/man/man1/ "),
        std::string("share/bash-completion/completions/"),
        std::string("sudo usermod -aG lumacap USER"), "make uninstall DESTDIR=" + install.root()}) {
    EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  }
  // The lines left out are kept.
  EXPECT_NE(ReadFile(LUMACAP_BUILD_DIR "/install.log").find("Installing: " + install.root()),
            std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(LUMACAP_BUILD_DIR "/install-build.log"));
  // The summary's files are the manifest's.
  EXPECT_FALSE(install.ManifestFiles().empty());

  // A build that fails shows its output, says where it is kept, and
  // installs nothing.
  const std::string build = install.Scratch() + "/failing-build";
  const std::string stage = install.Scratch() + "/failing-stage";
  const ChildProcess::Result failed = test::Run(
      {Tool("make"), "--no-print-directory", "-C", LUMACAP_SOURCE_DIR, "install", "BUILD=" + build,
       "DESTDIR=" + stage, "CMAKE_FLAGS=-DCMAKE_CXX_COMPILER=/bin/false"},
      120);
  EXPECT_NE(failed.exit_code, 0);
  const std::string failure = failed.out + failed.err;
  EXPECT_NE(failure.find("CMake Error"), std::string::npos) << failure;
  EXPECT_NE(failure.find("make install: the build failed, so nothing was installed; its output "
                         "is above and in " +
                         build + "/install-build.log"),
            std::string::npos)
      << failure;
  EXPECT_FALSE(fs::exists(stage));
}

}  // namespace
}  // namespace lumacap::test
