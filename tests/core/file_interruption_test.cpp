// The settings file and the export are never left half-written: a process
// killed at any moment of a save, a write that fails at any byte, a disk
// that fills up, all leave either the old file or the complete new one, and
// nothing a later save trips over.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <thread>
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

const std::string kOldSettings = "; kept by hand\n[MINE]\nColour=blue\n";

AppSettings SettingsVersion(int version) {
  AppSettings s;
  s.Autoscroll = version % 2 == 0;
  s.Filters.TCPPortEnabled = true;
  s.Filters.TCPPort = static_cast<std::uint16_t>(8000 + version);
  s.Window = {10 * version, 20, 800, 600, false};
  s.Interface = version % 2 == 0 ? "eth0" : "lo";
  return s;
}

// A store whose export takes several writes of the file buffer.
void FillStore(PacketList& list, int rows, std::uint8_t fill) {
  const std::vector<std::uint8_t> payload(1400, fill);
  for (int i = 0; i < rows; ++i) {
    list.StoreAndTrim(listview_data("9:05:07.042", "192.168.1.10", "10.0.0.255", 1428, "UDP",
                                    "1024 > 53", payload.data(),
                                    static_cast<std::int32_t>(payload.size())));
  }
}

using SaveVersion = std::function<FileResult(const std::string& path, int version)>;

struct Expected {
  std::vector<std::string> texts;        // what a save of each version leaves
  std::chrono::microseconds slowest{0};  // the longest of those saves took
};

// Saves each version into a file that holds `start`.
Expected ExpectedTexts(const TempDir& dir, const std::string& start, const SaveVersion& save,
                       int versions) {
  Expected expected;
  for (int v = 0; v < versions; ++v) {
    const std::string scratch = dir / ("expected-" + std::to_string(v));
    WriteAll(scratch, start);
    const auto begin = std::chrono::steady_clock::now();
    if (!save(scratch, v).ok) return {};
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    expected.slowest = std::max(expected.slowest, took);
    expected.texts.push_back(ReadAll(scratch));
    std::filesystem::remove(scratch);
  }
  return expected;
}

// Names in the folder other than the target: the temporary files of saves
// that were killed.
std::vector<std::string> Strays(const TempDir& dir, const std::string& target_name) {
  std::vector<std::string> strays;
  for (const std::string& name : dir.Names()) {
    if (name != target_name) strays.push_back(name);
  }
  return strays;
}

struct KillOutcome {
  int old_file = 0;
  int new_file = 0;
  int left_temporary = 0;  // kills after which a temporary file was left
};

// A child saves version after version into target without pause; it is
// killed after a random delay, again and again. After each kill the target
// must hold the old text or one of the complete new ones. The delays reach a
// few saves' time (as measured here), so kills land before, during and
// between saves however fast this machine is.
KillOutcome KillWhileSaving(const TempDir& dir, const std::string& target_name,
                            const std::string& old_text, const Expected& expected,
                            const SaveVersion& save, int rounds) {
  const std::vector<std::string>& texts = expected.texts;
  const std::chrono::microseconds longest_delay =
      3 * expected.slowest + std::chrono::milliseconds(2);
  KillOutcome outcome;
  const std::string target = dir / target_name;
  std::mt19937 rng(7);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    WriteAll(target, old_text);
    const pid_t child = ::fork();
    if (child < 0) {
      ADD_FAILURE() << "fork";
      return outcome;
    }
    if (child == 0) {
      for (int v = 0;; v = (v + 1) % static_cast<int>(texts.size())) {
        if (!save(target, v).ok) ::_exit(3);
      }
    }
    const auto delay =
        std::chrono::microseconds(rng() % static_cast<unsigned>(longest_delay.count() + 1));
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the saving child gave up with status " << status;

    if (!Strays(dir, target_name).empty()) ++outcome.left_temporary;
    const std::string now = ReadAll(target);
    if (now == old_text) {
      ++outcome.old_file;
    } else if (std::find(texts.begin(), texts.end(), now) != texts.end()) {
      ++outcome.new_file;
    } else {
      ADD_FAILURE() << "a half-written file of " << now.size() << " bytes";
      return outcome;
    }
  }
  return outcome;
}

TEST(FileInterruption, SettingsSaveKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  TempDir dir;
  auto save = [](const std::string& path, int v) { return SaveSettings(path, SettingsVersion(v)); };
  const Expected expected = ExpectedTexts(dir, kOldSettings, save, 2);
  ASSERT_EQ(expected.texts.size(), 2u);
  // The lines the user added survive every save.
  EXPECT_EQ(expected.texts[0].rfind(kOldSettings, 0), 0u);

  const KillOutcome outcome =
      KillWhileSaving(dir, "lumacap.ini", kOldSettings, expected, save, 100);
  EXPECT_EQ(outcome.old_file + outcome.new_file, 100);
  EXPECT_GT(outcome.new_file, 0);

  // Temporary files of killed saves do not stand in the way of the next
  // one, which removes them.
  ASSERT_TRUE(SaveSettings(dir / "lumacap.ini", SettingsVersion(5)).ok);
  EXPECT_EQ(LoadSettings(dir / "lumacap.ini", ScreenMetrics{1920, 1080}), SettingsVersion(5));
  EXPECT_EQ(Strays(dir, "lumacap.ini"), std::vector<std::string>{});
  std::printf("settings: %d kills left the old file, %d a new one; %d left a temporary file\n",
              outcome.old_file, outcome.new_file, outcome.left_temporary);
}

TEST(FileInterruption, ExportKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  PacketList small, large;
  FillStore(small, 150, 0x01);  // about 640 kB of text
  FillStore(large, 300, 0x41);  // about 440 kB: another text and size
  const PacketList* stores[] = {&small, &large};
  auto save = [&stores](const std::string& path, int v) { return ExportPackets(path, *stores[v]); };
  TempDir dir;
  const std::string old_text = "an earlier export\r\n";
  const Expected expected = ExpectedTexts(dir, old_text, save, 2);
  ASSERT_EQ(expected.texts.size(), 2u);
  ASSERT_GT(expected.texts[0].size(), 2 * AtomicFileWriter::kDefaultBufferSize);

  const KillOutcome outcome = KillWhileSaving(dir, "rows.tsv", old_text, expected, save, 40);
  EXPECT_EQ(outcome.old_file + outcome.new_file, 40);
  EXPECT_GT(outcome.new_file, 0);
  // Most kills land while a temporary file is being written.
  EXPECT_GT(outcome.left_temporary, 0);

  ASSERT_TRUE(ExportPackets(dir / "rows.tsv", small).ok);
  EXPECT_TRUE(ReadAll(dir / "rows.tsv") == expected.texts[0]);
  EXPECT_EQ(Strays(dir, "rows.tsv"), std::vector<std::string>{});
  std::printf("export: %d kills left the old file, %d a new one; %d left a temporary file\n",
              outcome.old_file, outcome.new_file, outcome.left_temporary);
}

// Which temporary files the next writer of a target removes: those of dead
// writers and those no one has locked or written to for over a minute; not
// those of a writer still at work, nor any other file.
TEST(FileInterruption, TheNextWriterRemovesOnlyTheTemporaryFilesOfDeadWriters) {
  TempDir dir;
  const std::string target = dir / "out.tsv";
  WriteAll(target, "old");
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ::waitpid(child, nullptr, 0);
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());

  AtomicFileWriter at_work;  // a writer of this process, not committed yet
  ASSERT_TRUE(at_work.Open(target, AtomicFileWriter::NewFile::Private).ok);
  at_work.Append("new");
  const std::string at_work_name =
      at_work.temporary_path().substr(at_work.temporary_path().rfind('/') + 1);
  struct Case {
    std::string name;
    bool removed;
    enum { Fresh, Untouched, Locked, Theirs } state;
  };
  const std::vector<Case> cases = {
      {".out.tsv.tmp" + dead + "-0", true, Case::Fresh},
      {".out.tsv.tmp" + dead + "-0123456789abcdef", true, Case::Fresh},
      {".out.tsv.tmp" + dead + "-7", false, Case::Locked},
      {".out.tsv.tmp" + alive + "-900", false, Case::Fresh},
      {".out.tsv.tmp" + alive + "-901", true, Case::Untouched},
      {".out.tsv.tmp" + dead + "-3", false, Case::Theirs},  // another user's file
      {".other.tsv.tmp" + dead + "-0", false, Case::Fresh},
      {".out.tsv.tmp" + dead + "-x", false, Case::Fresh},
      {".out.tsv.tmp" + dead + "-0123456789abcdef0", false, Case::Fresh},
      {".out.tsv.tmp" + dead, false, Case::Fresh},
      {"out.tsv.tmp" + dead + "-0", false, Case::Fresh},
  };
  std::vector<int> held;
  for (const Case& c : cases) {
    WriteAll(dir / c.name, "partial");
    if (c.state == Case::Theirs) {
      ASSERT_EQ(::chown((dir / c.name).c_str(), 65534, 65534), 0);
    }
    if (c.state == Case::Untouched) {
      const timespec two_minutes_ago[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (dir / c.name).c_str(), two_minutes_ago, 0), 0);
    }
    if (c.state == Case::Locked) {
      const int fd = ::open((dir / c.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::flock(fd, LOCK_EX), 0);
      held.push_back(fd);
    }
  }

  AtomicFileWriter next;
  ASSERT_TRUE(next.Open(target, AtomicFileWriter::NewFile::Private).ok);
  next.Append("next");
  ASSERT_TRUE(next.Commit().ok);
  for (const int fd : held) ::close(fd);

  const std::vector<std::string> names = dir.Names();
  auto present = [&names](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  for (const Case& c : cases) EXPECT_EQ(present(c.name), !c.removed) << c.name;
  EXPECT_TRUE(present(at_work_name));
  ASSERT_TRUE(at_work.Commit().ok);
  EXPECT_EQ(ReadAll(target), "new");
}

// Another user who knows our process id cannot take every name a save will
// try before it does.
TEST(FileInterruption, TemporaryNamesCannotBeTakenFirst) {
  TempDir dir;
  const std::string target = dir / "out.tsv";
  std::vector<int> held;
  for (int n = 0; n < 1000; ++n) {
    const std::string name =
        dir / (".out.tsv.tmp" + std::to_string(::getpid()) + "-" + std::to_string(n));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  }
  AtomicFileWriter writer;
  const FileResult opened = writer.Open(target, AtomicFileWriter::NewFile::Private);
  for (const int fd : held) ::close(fd);
  ASSERT_TRUE(opened.ok) << opened.reason;
  writer.Append("new");
  ASSERT_TRUE(writer.Commit().ok);
  EXPECT_EQ(ReadAll(target), "new");
}

// For each limit, in a child process: prepare(), then check(limit) under a
// file size limit of `limit` bytes, so that every write that would grow a
// file past it fails (EFBIG): a write error at that very byte. Returns 0 when
// every check returned 0; else the failing check's code, after naming the
// limit.
int WithFileSizeLimits(const std::vector<rlim_t>& limits, const std::function<void()>& prepare,
                       const std::function<int(rlim_t)>& check) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
    for (rlim_t limit : limits) {
      prepare();
      rlimit r{limit, RLIM_INFINITY};
      if (::setrlimit(RLIMIT_FSIZE, &r) != 0) ::_exit(100);
      const int verdict = check(limit);
      r.rlim_cur = RLIM_INFINITY;
      ::setrlimit(RLIMIT_FSIZE, &r);
      if (verdict != 0) {
        std::fprintf(stderr, "file size limit %llu: check %d failed\n",
                     static_cast<unsigned long long>(limit), verdict);
        ::_exit(verdict);
      }
    }
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -2;
  return WEXITSTATUS(status);
}

// Write failures at a spread of bytes of a settings file and of an export,
// across the edges of the write buffer.
TEST(FileInterruption, AWriteFailingAtAnyByteKeepsTheOldFileAndLeavesNoTemporary) {
  TempDir dir;
  const std::string settings_path = dir / "lumacap.ini";
  const std::string export_path = dir / "rows.tsv";
  PacketList list;
  FillStore(list, 150, 0x01);
  const std::string old_export = "an earlier export\r\n";

  WriteAll(settings_path, kOldSettings);
  ASSERT_TRUE(SaveSettings(settings_path, SettingsVersion(1)).ok);
  const std::string new_settings = ReadAll(settings_path);
  ASSERT_TRUE(ExportPackets(export_path, list).ok);
  const std::string new_export = ReadAll(export_path);
  ASSERT_GT(new_export.size(), 2 * AtomicFileWriter::kDefaultBufferSize);

  struct Target {
    std::string path, old_text, new_text;
    std::function<FileResult()> save;
  };
  const Target targets[] = {
      {settings_path, kOldSettings, new_settings,
       [&] { return SaveSettings(settings_path, SettingsVersion(1)); }},
      {export_path, old_export, new_export, [&] { return ExportPackets(export_path, list); }},
  };
  for (const Target& t : targets) {
    SCOPED_TRACE(t.path);
    const std::size_t size = t.new_text.size();
    const std::size_t buffer = AtomicFileWriter::kDefaultBufferSize;
    std::vector<rlim_t> limits = {0, 1, size / 3, size / 2, size - 1, size};
    if (size > buffer) {
      for (std::size_t n : {buffer - 1, buffer, buffer + 1, 2 * buffer}) limits.push_back(n);
    }
    for (int i = 1; i < 16; ++i) limits.push_back(size * static_cast<std::size_t>(i) / 16);
    auto prepare = [&t] { WriteAll(t.path, t.old_text); };
    const int verdict = WithFileSizeLimits(limits, prepare, [&](rlim_t limit) {
      const FileResult result = t.save();
      if (limit < size) {
        if (result.ok) return 1;
        if (result.reason != "File too large") return 2;
        if (ReadAll(t.path) != t.old_text) return 3;
      } else {
        if (!result.ok) return 4;
        if (ReadAll(t.path) != t.new_text) return 5;
      }
      if (TempDir::NamesOf(dir.path()) != std::vector<std::string>{"lumacap.ini", "rows.tsv"}) {
        return 6;
      }
      return 0;
    });
    EXPECT_EQ(verdict, 0);
  }
}

TEST(FileInterruption, SettingsSaveOnAFullDiskReportsItAndKeepsTheFile) {
  TempDir dir;
  const std::string folder = dir.path();
  const int verdict = test::RunOnSmallTmpfs(folder, 64 * 1024, [&] {
    const std::string path = folder + "/lumacap.ini";
    WriteAll(path, kOldSettings);
    // Fill every block that is left.
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 10;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);

    const FileResult result = SaveSettings(path, SettingsVersion(1));
    if (result.ok) return 1;
    if (result.reason != "No space left on device") return 2;
    if (ReadAll(path) != kOldSettings) return 3;
    if (TempDir::NamesOf(folder) != std::vector<std::string>{"filler", "lumacap.ini"}) return 4;
    // Room again: the next save goes through.
    ::unlink((folder + "/filler").c_str());
    if (!SaveSettings(path, SettingsVersion(1)).ok) return 5;
    if (!(LoadSettings(path, ScreenMetrics{1920, 1080}) == SettingsVersion(1))) return 6;
    return 0;
  });
  if (verdict == -1) GTEST_SKIP() << "cannot mount a small tmpfs here";
  EXPECT_EQ(verdict, 0);
}

}  // namespace
}  // namespace lumacap
