/*
 * Checks IniFile, which keeps parsed text line for line so that Text returns it byte for byte and
 * Set changes only the lines it must. Get looks names up without regard to case, in the first
 * matching section only. Load and Read take a file from disk: Load turns every failure into an
 * empty file, and Read reports the error text. Save replaces a file while keeping its mode and any
 * symbolic link on the path.
 */
#include "core/settings/ini_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "file_test_support.h"

namespace lumacap {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// One Set scenario: the text parsed, the section, key and value passed to Set, and the whole text
// expected afterwards.
struct SetCase {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

// A new key lands after the section's last setting, ahead of the blank lines and comments that
// lead into the next section. A missing section is appended at the end after a blank line. The
// file's own line ending is reused, and line breaks are dropped from the value.
TEST(IniFile, SetEditsInPlaceAndKeepsEverythingElse) {
  const SetCase cases[] = {
      {"key replaced where it stands, its spelling and blanks kept",
       "[Global]\nA=1\n  autoscroll = 0\nB=2\n", "GLOBAL", "Autoscroll", "1",
       "[Global]\nA=1\n  autoscroll = 1\nB=2\n"},
      {"missing key after the section's last setting, before what leads into the next",
       "[A]\nx=1\n\n; about B\n[B]\ny=2\n", "a", "z", "3",
       "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n"},
      {"missing key in a section without keys", "[A]\n; note\n[B]\n", "A", "x", "1",
       "[A]\nx=1\n; note\n[B]\n"},
      {"missing section at the end, last line given its line end", "[A]\nx=1", "B", "y", "2",
       "[A]\nx=1\n\n[B]\ny=2\n"},
      {"empty file", "", "A", "x", "1", "[A]\nx=1\n"},
      {"CR LF file stays CR LF", "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"first of two equal sections is written", "[A]\nx=1\n[B]\n[a]\nx=2\n", "A", "x", "9",
       "[A]\nx=9\n[B]\n[a]\nx=2\n"},
      {"same key in another section untouched", "[B]\nx=1\n[A]\n", "A", "x", "5",
       "[B]\nx=1\n[A]\nx=5\n"},
      {"a value is one line", "[A]\nx=1\n", "A", "x", "a\r\nb\nc", "[A]\nx=abc\n"},
      {"commented key is not the key", "[A]\n;x=1\n", "A", "x", "2", "[A]\nx=2\n;x=1\n"},
      {"byte-order mark before the first section", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2",
       "\xEF\xBB\xBF[A]\nx=2\n"},
      {"empty value replaced", "[A]\nx=\n", "A", "x", "7", "[A]\nx=7\n"},
      {"key above every section is not in the section", "x=1\n[A]\n", "A", "x", "2",
       "x=1\n[A]\nx=2\n"},
  };
  for (const SetCase& c : cases) {
    IniFile ini = IniFile::Parse(c.before);
    ini.Set(c.section, c.key, c.value);
    EXPECT_EQ(ini.Text(), c.after) << c.name;
  }
}

TEST(IniFile, GetMatchesNamesWithoutCaseAndTrimsBlanks) {
  // Sections and keys match with blanks trimmed and case ignored. Lines starting with ; or # are
  // comments, and a bracket line without its closing bracket is an ordinary line inside the
  // current section.
  const IniFile ini = IniFile::Parse(
      "top=0\n"
      "[ Window ]\r\n"
      "  Left =  12  \r\n"
      "Eq=a=b\n"
      "Empty=\n"
      "; Hidden=1\n"
      "# Hash=1\n"
      "Left=99\n"
      "[Broken\n"
      "Inside=1\n"
      "[WINDOW]\n"
      "Top=5\n");
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"WINDOW", "left", "12"},  // first of two equal keys
      {"window", "EQ", "a=b"},   // the value runs to the end of the line
      {"WINDOW", "Empty", ""},   // present but empty
      {"WINDOW", "Hidden", std::nullopt},
      {"WINDOW", "Hash", std::nullopt},
      {"WINDOW", "Inside", "1"},        // "[Broken" without "]" is no header
      {"WINDOW", "Top", std::nullopt},  // the second WINDOW section is not read
      {"WINDOW", "top", std::nullopt},  // nor is a key above every section
      {"OTHER", "Left", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<std::string_view> got = ini.Get(c.section, c.key);
    // Get yields a string_view; copying it into an optional string lets a missing key compare
    // equal to std::nullopt.
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.value)
        << c.section << "/" << c.key;
  }
}

TEST(IniFile, TextGivesBackExactlyWhatWasParsed) {
  // The length argument keeps the embedded NUL, where a plain literal would end the string. Lone
  // CR, mixed line endings and a byte-order mark must also come back unchanged.
  const std::string texts[] = {
      "",
      "no newline at end",
      "[A]\r\nx=1\nmixed\r\n\r\n",
      "lone\rcarriage\r",
      std::string("nul\0byte=1\n", 11),
      "\n\n\n",
      "\xEF\xBB\xBF; only a comment\n",
  };
  for (const std::string& text : texts) EXPECT_EQ(IniFile::Parse(text).Text(), text);
}

TEST(IniFile, LoadNeverFailsAndReadTellsMissingFromUnreadable) {
  TempDir dir;
  EXPECT_EQ(IniFile::Load(dir / "missing.ini").line_count(), 0u);
  EXPECT_EQ(IniFile::Load(dir.path()).line_count(), 0u);  // a folder reads as empty
  // /dev/null is not a folder, so no file can exist below it.
  EXPECT_EQ(IniFile::Load("/dev/null/x.ini").line_count(), 0u);

  IniFile ini;
  // A missing file is not an error for Read, while a folder is, with the system's error text as
  // the reason.
  EXPECT_TRUE(IniFile::Read(dir / "missing.ini", ini).ok);
  const FileResult folder = IniFile::Read(dir.path(), ini);
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.reason, "Is a directory");

  // One byte over kMaxFileSize is refused by Read, and Load gives an empty file for it.
  WriteAll(dir / "big.ini", std::string(IniFile::kMaxFileSize + 1, 'x'));
  EXPECT_FALSE(IniFile::Read(dir / "big.ini", ini).ok);
  EXPECT_EQ(IniFile::Load(dir / "big.ini").line_count(), 0u);

  WriteAll(dir / "a.ini", "[A]\r\nx = 1\r\n");
  ASSERT_TRUE(IniFile::Read(dir / "a.ini", ini).ok);
  EXPECT_EQ(ini.Get("a", "X").value_or("?"), "1");
}

TEST(IniFile, SaveReplacesTheFileAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir / "s.ini";
  // Starts with a longer text and mode 0640, so the checks show Save cutting the old tail and
  // carrying the mode over.
  WriteAll(path, "[A]\nx=1\nand a much longer tail that must not survive the save\n");
  ::chmod(path.c_str(), 0640);
  IniFile ini = IniFile::Parse("[A]\nx=2\n");
  ASSERT_TRUE(ini.Save(path).ok);
  EXPECT_EQ(ReadAll(path), "[A]\nx=2\n");
  EXPECT_EQ(std::filesystem::status(path).permissions(),
            std::filesystem::perms(0640));  // the file keeps its mode
  // Only s.ini remains, so nothing Save wrote along the way is left behind.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"s.ini"});

  // Saving through a link writes the file it points to and keeps the link.
  std::filesystem::create_symlink("s.ini", dir / "link.ini");
  ASSERT_TRUE(IniFile::Parse("[A]\nx=3\n").Save(dir / "link.ini").ok);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
  EXPECT_EQ(ReadAll(path), "[A]\nx=3\n");
}

TEST(IniFile, SaveThatCannotWriteReportsAndKeepsTheOldFile) {
  TempDir dir;
  WriteAll(dir / "plain", "not a folder");
  const FileResult through_file = IniFile::Parse("[A]\n").Save(dir / "plain/s.ini");
  EXPECT_FALSE(through_file.ok);
  EXPECT_EQ(through_file.reason, "Not a directory");

  const std::string path = dir / "locked.ini";
  WriteAll(path, "[A]\nx=1\n");
  // Setting the immutable attribute needs support from the system and file system; without it the
  // test is skipped.
  if (!test::SetImmutable(path, true)) GTEST_SKIP() << "no immutable files here";
  const FileResult locked = IniFile::Parse("[A]\nx=2\n").Save(path);
  // Cleared right after Save and before any check, so the attribute does not outlive the test.
  test::SetImmutable(path, false);
  EXPECT_FALSE(locked.ok);
  EXPECT_EQ(locked.reason, "Operation not permitted");
  EXPECT_EQ(ReadAll(path), "[A]\nx=1\n");
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"locked.ini", "plain"}));
}

}  // namespace
}  // namespace lumacap
