// Where a save or an export goes, and where it refuses to go: links that
// another user planted, folders, pipes, devices, read-only files. We run as
// root, who may write anything, so each refusal here is the program's own.
#include "core/write_target.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/atomic_file_writer.h"
#include "core/export/export_file.h"
#include "core/settings/settings_file.h"
#include "file_test_support.h"

namespace lumacap {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

constexpr uid_t kOtherUser = 65534;  // nobody

// Runs body in a child process as another user; its exit code, or -1 when
// the child could not become that user.
int AsOtherUser(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
      ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 100 ? -1 : WEXITSTATUS(status);
}

// A folder like /tmp: anyone may make files in it, only their owner may
// remove them.
std::string SharedFolder(const TempDir& dir, const std::string& name, uid_t owner) {
  const std::string path = dir / name;
  if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), 01777) != 0 ||
      ::chown(path.c_str(), owner, owner) != 0) {
    return {};
  }
  return path;
}

void StoreOneRow(PacketList& list) {
  const std::uint8_t payload[] = {'h', 'i'};
  list.StoreAndTrim(
      listview_data("9:05:07.042", "10.0.0.1", "10.0.0.2", 30, "UDP", "1 > 2", payload, 2));
}

// The two ways the program replaces a file: the settings save (which keeps
// the lines of the file it replaces) and the export.
struct Saver {
  const char* what;
  std::function<FileResult(const std::string&)> save;
  std::function<std::string(const std::string& before)> written;  // what a save leaves
};

std::vector<Saver> Savers(const PacketList& list) {
  AppSettings settings;
  settings.Autoscroll = false;
  return {
      {"settings", [settings](const std::string& path) { return SaveSettings(path, settings); },
       [settings](const std::string& before) {
         IniFile ini = IniFile::Parse(before);
         WriteSettings(ini, settings);
         return ini.Text();
       }},
      {"export", [&list](const std::string& path) { return ExportPackets(path, list); },
       [](const std::string&) {
         return std::string(kExportHeader) +
                "9:05:07.042\t10.0.0.1\t10.0.0.2\t30\tUDP\t1 > 2\t2\thi\r\n";
       }},
  };
}

TEST(WriteTarget, ALinkIsFollowedOnlyWhenItsOwnerIsTheUserOrTheFolderOwner) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the other user must reach the folders
  const std::string ours = SharedFolder(dir, "ours", 0);
  const std::string theirs = SharedFolder(dir, "theirs", kOtherUser);
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(theirs.empty());
  const std::string victim = dir / "victim";
  const std::string relay = ours + "/relay";  // a link the other user planted

  enum Maker { kUs, kOther };
  const struct {
    const char* what;
    std::string folder;
    Maker maker;
    std::string points_to;
    bool followed;
  } cases[] = {
      {"another user's link in our shared folder", ours, kOther, victim, false},
      {"our own link in our shared folder", ours, kUs, victim, true},
      {"the folder owner's link", theirs, kOther, victim, true},
      {"our own link in their folder", theirs, kUs, victim, true},
      {"our link leading to another user's", ours, kUs, relay, false},
  };
  PacketList list;
  StoreOneRow(list);
  for (const Saver& saver : Savers(list)) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(saver.what) + ": " + c.what);
      const std::string link = c.folder + "/out";
      WriteAll(victim, "precious\n");
      std::filesystem::remove(link);
      std::filesystem::remove(relay);
      ASSERT_EQ(AsOtherUser([&] { return ::symlink(victim.c_str(), relay.c_str()); }), 0);
      if (c.maker == kUs) {
        ASSERT_EQ(::symlink(c.points_to.c_str(), link.c_str()), 0);
      } else {
        ASSERT_EQ(AsOtherUser([&] { return ::symlink(c.points_to.c_str(), link.c_str()); }), 0);
      }

      const FileResult result = saver.save(link);
      if (c.followed) {
        EXPECT_TRUE(result.ok) << result.reason;
        EXPECT_EQ(ReadAll(victim), saver.written("precious\n"));
      } else {
        EXPECT_FALSE(result.ok);
        const std::string refused = c.points_to == relay ? relay : link;
        EXPECT_EQ(result.reason,
                  "Not following the link " + refused + ": it belongs to another user");
        EXPECT_EQ(ReadAll(victim), "precious\n");
      }
      // The link stays a link to where it led, and nothing else is left.
      EXPECT_TRUE(std::filesystem::is_symlink(link));
      EXPECT_EQ(std::filesystem::read_symlink(link), c.points_to);
      EXPECT_EQ(TempDir::NamesOf(c.folder).size(), c.folder == ours ? 2u : 1u);
    }
  }
}

// A file in a shared folder that belongs to neither us nor the folder's
// owner was put there by someone who would read what we write into it. Root
// may replace any file, so each refusal here is the program's own.
TEST(WriteTarget, AnotherUsersFileInASharedFolderIsRefused) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string ours = SharedFolder(dir, "ours", 0);
  const std::string theirs = SharedFolder(dir, "theirs", kOtherUser);
  const std::string open = dir / "open";  // anyone may write, no sticky bit
  ASSERT_FALSE(ours.empty());
  ASSERT_FALSE(theirs.empty());
  ASSERT_EQ(::mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  constexpr uid_t kThirdUser = 65533;

  const struct {
    const char* what;
    std::string folder;
    uid_t owner;
    bool refused;
  } cases[] = {
      {"another user's file in our shared folder", ours, kOtherUser, true},
      {"a third user's file in their shared folder", theirs, kThirdUser, true},
      {"our own file in our shared folder", ours, 0, false},
      {"the folder owner's file", theirs, kOtherUser, false},
      {"our own file in their folder", theirs, 0, false},
      {"another user's file in a folder without the sticky bit", open, kOtherUser, false},
  };
  PacketList list;
  StoreOneRow(list);
  for (const Saver& saver : Savers(list)) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(saver.what) + ": " + c.what);
      const std::string path = c.folder + "/out";
      std::filesystem::remove(path);
      WriteAll(path, "precious\n");
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);

      const FileResult result = saver.save(path);
      if (c.refused) {
        const std::string reason =
            "Not writing to the file " + path + ": it belongs to another user in a shared folder";
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.reason, reason);
        EXPECT_EQ(AtomicFileWriter::Check(path).reason, reason);
        EXPECT_EQ(ReadAll(path), "precious\n");
      } else {
        EXPECT_TRUE(result.ok) << result.reason;
        EXPECT_EQ(ReadAll(path), saver.written("precious\n"));
      }
      EXPECT_EQ(TempDir::NamesOf(c.folder), std::vector<std::string>{"out"});
    }
  }
}

// A capture of the whole host holds other users' traffic: an export is for
// its owner alone. The settings are not secret and keep the umask's say.
TEST(WriteTarget, ANewExportIsPrivateAndNewSettingsFollowTheUmask) {
  TempDir dir;
  const mode_t old_umask = ::umask(022);
  PacketList list;
  StoreOneRow(list);
  for (const Saver& saver : Savers(list)) {
    SCOPED_TRACE(saver.what);
    const std::string path = dir / (std::string(saver.what) + ".new");
    ASSERT_TRUE(saver.save(path).ok);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, std::string(saver.what) == "export" ? 0600u : 0644u);
  }
  ::umask(old_umask);
}

TEST(WriteTarget, FoldersPipesDevicesAndHugeSettingsAreRefusedAtOnce) {
  TempDir dir;
  const std::string folder = dir / "folder";
  const std::string fifo = dir / "fifo";
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir / "huge";
  WriteAll(huge, "[GLOBAL]\nAutoscroll=1\n");
  ASSERT_EQ(::truncate(huge.c_str(), (16 << 20) + 1), 0);

  const std::string kDir = "Is a directory";
  const std::string kNode = "Not a regular file";
  const struct {
    const char* what;
    std::string target;
    std::string link_to;  // when set, the target is our link to this
    std::string export_reason, settings_reason;
  } cases[] = {
      {"a folder", folder, "", kDir, kDir},
      {"a path ending in a slash", folder + "/", "", kDir, kDir},
      {"a pipe", fifo, "", kNode, kNode},
      {"a device", "/dev/null", "", kNode, kNode},
      {"a link to a folder", dir / "l-folder", folder, kDir, kDir},
      {"a link to a pipe", dir / "l-fifo", fifo, kNode, kNode},
      {"a link to a device", dir / "l-null", "/dev/null", kNode, kNode},
      {"a settings file over 16 MiB", huge, "", "", "File too large"},
  };
  PacketList list;
  StoreOneRow(list);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.link_to.empty()) {
      ASSERT_EQ(::symlink(c.link_to.c_str(), c.target.c_str()), 0);
    }
    // Nothing is opened for writing: a pipe without a reader would block.
    const std::vector<Saver> savers = Savers(list);
    for (const Saver& saver : savers) {
      const std::string& reason =
          std::string(saver.what) == "export" ? c.export_reason : c.settings_reason;
      const FileResult result = saver.save(c.target);
      EXPECT_EQ(result.ok, reason.empty()) << saver.what;
      EXPECT_EQ(result.reason, reason) << saver.what;
    }
    if (!c.export_reason.empty()) {
      EXPECT_EQ(AtomicFileWriter::Check(c.target).reason, c.export_reason);
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(WriteTarget, AFileWithoutWriteBitsIsReadOnlyEvenForRoot) {
  const struct {
    mode_t mode;
    uid_t owner;
    bool replaced;
  } cases[] = {
      {0444, 0, false},           // ours, read-only
      {0400, 0, false},           // ours, read-only and private
      {0444, kOtherUser, false},  // another user's, read-only
      {0644, kOtherUser, true},   // root may write another user's file; it stays theirs
      {0200, 0, true},            // write-only
  };
  PacketList list;
  StoreOneRow(list);
  TempDir dir;
  const std::string path = dir / "target";
  for (const Saver& saver : Savers(list)) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(saver.what) + " over mode " + std::to_string(c.mode));
      std::filesystem::remove(path);
      WriteAll(path, "[MINE]\nColour=blue\n");
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
      const FileResult result = saver.save(path);
      EXPECT_EQ(result.ok, c.replaced) << result.reason;
      if (c.replaced) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.owner);
      } else {
        EXPECT_EQ(result.reason, "Permission denied");
        EXPECT_EQ(ReadAll(path), "[MINE]\nColour=blue\n");
        EXPECT_EQ(AtomicFileWriter::Check(path).reason, "Permission denied");
      }
      EXPECT_EQ(dir.Names(), std::vector<std::string>{"target"});
    }
  }
}

TEST(WriteTarget, CheckTellsBeforehandWithoutMakingAnything) {
  TempDir dir;
  WriteAll(dir / "plain", "x");
  std::filesystem::create_directory(dir / "ro");
  const struct {
    std::string target;
    std::string reason;  // empty: fine
  } cases[] = {
      {dir / "new.tsv", ""},
      {dir / "plain", ""},
      {"new-in-the-working-folder.tsv", ""},
      {dir / "missing/new.tsv", "No such file or directory"},
      {dir / "plain/new.tsv", "Not a directory"},
      {dir.path(), "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    const FileResult result = AtomicFileWriter::Check(c.target);
    EXPECT_EQ(result.ok, c.reason.empty()) << c.target;
    EXPECT_EQ(result.reason, c.reason) << c.target;
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"plain", "ro"}));

  if (!test::SetImmutable(dir / "ro", true)) GTEST_SKIP() << "no immutable folders here";
  const FileResult ro = AtomicFileWriter::Check(dir / "ro/new.tsv");
  test::SetImmutable(dir / "ro", false);
  EXPECT_EQ(ro.reason, "Operation not permitted");
}

TEST(WriteTarget, ResolveWalksFoldersAndLinksToTheFileAtTheEnd) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a/b");
  WriteAll(dir / "a/b/file", "x");
  std::filesystem::create_directory_symlink("a/b", dir / "to-b");
  std::filesystem::create_symlink("../a/b/file", dir / "a/link");
  const struct {
    std::string path;
    std::string shown;  // the path the file was reached by
    bool exists;
  } cases[] = {
      {dir / "a/b/file", dir / "a/b/file", true},
      {dir / "to-b/file", dir / "a/b/file", true},
      {dir / "a/link", dir / "a/../a/b/file", true},
      {dir / "a/./b//new", dir / "a/b/new", false},
      {dir / "a/../a/b/new", dir / "a/../a/b/new", false},
  };
  struct stat expected {};
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &expected), 0);
  for (const auto& c : cases) {
    WriteTarget target;
    const FileResult result = target.Resolve(c.path);
    ASSERT_TRUE(result.ok) << c.path << ": " << result.reason;
    EXPECT_EQ(target.exists(), c.exists) << c.path;
    EXPECT_EQ(target.shown_path(), c.shown);
    struct stat folder {};
    ASSERT_EQ(::fstat(target.folder_fd(), &folder), 0);
    EXPECT_EQ(folder.st_ino, expected.st_ino) << c.path;
  }

  // Links that lead round in a circle end like the kernel's walk does.
  std::filesystem::create_symlink("loop-b", dir / "loop-a");
  std::filesystem::create_symlink("loop-a", dir / "loop-b");
  WriteTarget loop;
  EXPECT_EQ(loop.Resolve(dir / "loop-a").reason, "Too many levels of symbolic links");
  EXPECT_EQ(loop.folder_fd(), -1);
}

}  // namespace
}  // namespace lumacap
