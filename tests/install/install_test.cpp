// What `make install` puts where, and what it takes away again. Each test
// installs this build into a staging folder of its own, as root.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "staged_install.h"

namespace lumacap::test {
namespace {

namespace fs = std::filesystem;

#ifdef LUMACAP_HAVE_HELPER
constexpr bool kHaveHelper = true;
#else
constexpr bool kHaveHelper = false;
#endif
#ifdef LUMACAP_CAPS_PROBE
constexpr bool kHaveDesktopProgram = true;
#else
constexpr bool kHaveDesktopProgram = false;
#endif

#define SKIP_WITHOUT_STAGING(install) \
  if (!(install).problem().empty()) GTEST_SKIP() << (install).problem()

TEST(Install, OnlyTheHelperHoldsACapability) {
  StagedInstall install;
  SKIP_WITHOUT_STAGING(install);
  ASSERT_EQ(install.result().exit_code, 0) << install.result().out << install.result().err;

  EXPECT_TRUE(fs::is_regular_file(install.Bin("lumacap-cli")));
  // Where man and bash-completion look for them.
  const std::string man1 = install.root() + kPrefix + "/" LUMACAP_MANDIR "/man1/";
  EXPECT_TRUE(fs::is_regular_file(man1 + "lumacap-cli.1"));
  EXPECT_EQ(fs::is_regular_file(man1 + "lumacap-capture.1"), kHaveHelper);
  EXPECT_EQ(fs::is_regular_file(man1 + "lumacap.1"), kHaveDesktopProgram);
  EXPECT_TRUE(fs::is_regular_file(install.Data("bash-completion/completions/lumacap-cli")));
  if (kHaveDesktopProgram) {
    EXPECT_TRUE(fs::is_regular_file(install.Data("mime/packages/lumacap.xml")));
    EXPECT_TRUE(fs::is_regular_file(install.Bin("lumacap")));
    EXPECT_TRUE(fs::is_regular_file(install.Data("lumacap/LumacapFAQ.html")));
    EXPECT_FALSE(fs::exists(install.Bin("LumacapFAQ.html")));
    EXPECT_TRUE(fs::is_regular_file(install.Data("applications/lumacap.desktop")));
    EXPECT_TRUE(fs::is_regular_file(install.Data("icons/hicolor/scalable/apps/lumacap.svg")));
    EXPECT_TRUE(fs::is_regular_file(install.Data("metainfo/org.lumacap.Lumacap.metainfo.xml")));
  }
  // The manifest that `make uninstall` reads names every file (without
  // DESTDIR).
  const std::vector<std::string> files = install.ManifestFiles();
  EXPECT_GE(files.size(), kHaveDesktopProgram ? 8u : 3u);
  for (const std::string& file : files) {
    EXPECT_EQ(file.rfind(std::string(kPrefix) + "/", 0), 0u) << file;
    EXPECT_TRUE(fs::is_regular_file(install.root() + file)) << file;
  }

  const std::vector<std::string> capable = install.FilesWithCapabilities();
  if (!kHaveHelper) {
    EXPECT_TRUE(capable.empty()) << ::testing::PrintToString(capable);
    GTEST_SKIP() << "lumacap-capture is not part of this build";
  }
  const std::string helper = install.Bin("lumacap-capture");
  EXPECT_EQ(capable, std::vector<std::string>({helper + " cap_net_raw=ep"}));
  struct stat st {};
  ASSERT_EQ(::stat(helper.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  ASSERT_NE(CaptureGroup(), static_cast<gid_t>(-1)) << "the install did not create the group";
  EXPECT_EQ(st.st_gid, CaptureGroup());
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // Someone outside the group cannot even start it.
  const ChildProcess::Result outsider = test::Run(AsUnprivileged(false, {}, {helper}));
  EXPECT_EQ(outsider.exit_code, 126) << outsider.err;  // env: Permission denied
}

TEST(Install, CreatesTheGroupWhenItIsMissing) {
  if (!kHaveHelper) GTEST_SKIP() << "lumacap-capture is not part of this build";
  // The install runs in a mount namespace whose /etc is a copy without the
  // group; the machine's own group database is not touched.
  std::string etc = fs::temp_directory_path().string() + "/lumacap-etc-XXXXXX";
  ASSERT_NE(::mkdtemp(etc.data()), nullptr);
  etc += "/etc";
  const gid_t before = CaptureGroup();
  StagedInstall install({Tool("unshare"), "--mount", "--propagation", "private", "/bin/sh", "-c",
                         "set -e; cp -a /etc " + etc + "; for f in group gshadow; do [ ! -f " +
                             etc + "/$f ] || sed -i '/^lumacap:/d' " + etc +
                             "/$f; done; mount --bind " + etc + " /etc; exec \"$@\"",
                         "sh"});
  const std::string groups = [&] {
    std::ifstream in(etc + "/group");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }();
  fs::remove_all(fs::path(etc).parent_path());
  SKIP_WITHOUT_STAGING(install);
  ASSERT_EQ(install.result().exit_code, 0) << install.result().out << install.result().err;

  EXPECT_NE(install.result().out.find("Created the system group lumacap"), std::string::npos)
      << install.result().out;
  const std::size_t line = groups.find("\nlumacap:");
  ASSERT_NE(line, std::string::npos) << install.result().out << install.result().err;
  const std::size_t id = groups.find(':', groups.find(':', line + 1) + 1) + 1;
  const long gid = std::stol(groups.substr(id));
  EXPECT_LT(gid, 1000) << "not a system group";
  struct stat st {};
  ASSERT_EQ(::stat(install.Bin("lumacap-capture").c_str(), &st), 0);
  EXPECT_EQ(static_cast<long>(st.st_gid), gid);
  EXPECT_EQ(FileCapabilities(install.Bin("lumacap-capture")), "cap_net_raw=ep");
  EXPECT_EQ(CaptureGroup(), before);
}

TEST(Install, CapabilitiesOfAnEarlierInstallAreTakenAway) {
  StagedInstall install;
  SKIP_WITHOUT_STAGING(install);
  ASSERT_EQ(install.result().exit_code, 0) << install.result().err;
  // Earlier versions gave the programs themselves the capture capabilities;
  // reinstalling the same build copies no file again.
  std::vector<std::string> programs = {install.Bin("lumacap-cli")};
  if (kHaveDesktopProgram) programs.push_back(install.Bin("lumacap"));
  for (const std::string& program : programs) {
    ASSERT_EQ(test::Run({Tool("setcap"), "cap_net_raw,cap_net_admin+eip", program}).exit_code, 0);
  }
  install.Install();
  ASSERT_EQ(install.result().exit_code, 0) << install.result().err;
  for (const std::string& program : programs) EXPECT_EQ(FileCapabilities(program), "") << program;
  const std::vector<std::string> capable = install.FilesWithCapabilities();
  EXPECT_EQ(capable.size(), kHaveHelper ? 1u : 0u) << ::testing::PrintToString(capable);
}

TEST(Install, WithoutThePrivilegeItInstallsAllAndSaysHowToFinish) {
  if (!kHaveHelper) GTEST_SKIP() << "lumacap-capture is not part of this build";
  // Root without any capability: it may write its own files but neither
  // hand them to the group nor give them a capability.
  StagedInstall install({Tool("setpriv"), "--bounding-set=-all", "--inh-caps=-all", "--"});
  SKIP_WITHOUT_STAGING(install);
  ASSERT_EQ(install.result().exit_code, 0) << install.result().out << install.result().err;
  for (const std::string& file : install.ManifestFiles()) {
    EXPECT_TRUE(fs::exists(install.root() + file)) << file;
  }
  EXPECT_TRUE(install.FilesWithCapabilities().empty());

  const std::string helper = install.Bin("lumacap-capture");
  struct stat st {};
  ASSERT_EQ(::stat(helper.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // nobody else runs it meanwhile
  const std::string said = install.result().out + install.result().err;
  for (const std::string& command :
       {"chown root:lumacap " + helper, "chmod 0750 " + helper, "setcap cap_net_raw=ep " + helper,
        std::string("usermod -aG lumacap USER")}) {
    EXPECT_NE(said.find(command), std::string::npos) << command << "\n" << said;
  }
  // The commands work in the order given.
  const std::string chown_at = "chown root:lumacap", setcap_at = "setcap cap_net_raw=ep";
  EXPECT_LT(said.find(chown_at), said.find(setcap_at));
}

TEST(Install, UninstallRemovesEveryFileAndTheFoldersItCreated) {
  // What the system had before: its bin folder, empty, and a folder of
  // desktop entries holding another program's. They stay as they were.
  std::vector<std::string> before;
  StagedInstall install(StagedInstall::Layout::Destdir, [&](const StagedInstall& staged) {
    fs::create_directories(staged.Bin(""));
    fs::create_directories(staged.Data("applications"));
    std::ofstream(staged.Data("applications/other.desktop")) << "[Desktop Entry]\n";
    before = Tree(staged.root());
  });
  SKIP_WITHOUT_STAGING(install);
  ASSERT_EQ(install.result().exit_code, 0) << install.result().err;
  // Folders of its own, and shared ones that were not there.
  std::vector<std::string> made = {"man/man1", "bash-completion/completions"};
  if (kHaveDesktopProgram) made.insert(made.end(), {"lumacap", "mime/packages", "metainfo"});
  for (const std::string& folder : made) EXPECT_TRUE(fs::is_directory(install.Data(folder)));

  const ChildProcess::Result removed = install.Uninstall();
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_EQ(Tree(install.root()), before);
  EXPECT_NE((removed.out + removed.err).find("The group lumacap is left"), std::string::npos);
  if (kHaveHelper) {
    EXPECT_NE(CaptureGroup(), static_cast<gid_t>(-1));
  }

  // Nothing installed from here any more: it says so and fails.
  fs::remove(install.Manifest());
  EXPECT_NE(test::Run({LUMACAP_CMAKE, "-DMANIFEST=" + install.Manifest(), "-P",
                       LUMACAP_SOURCE_DIR "/cmake/uninstall.cmake"})
                .exit_code,
            0);
}

}  // namespace
}  // namespace lumacap::test
