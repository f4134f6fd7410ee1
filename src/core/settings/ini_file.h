#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file_writer.h"

namespace lumacap {

// An INI text of "[SECTION]" headers and "Key=Value" lines, edited in place.
//
// Section and key names match without regard to case. Setting a key replaces
// its line where it stands, adds a missing key at the end of its section and a
// missing section at the end of the text. Every other line (comments, blank
// lines, lines we do not understand, keys we do not know) is kept as it was,
// in its place. Blanks around "=" are allowed; lines may end in CR LF or LF,
// and a saved text keeps the line ends it was read with.
//
// Where a section or a key appears twice, the first one counts, for reading
// and for writing alike.
class IniFile {
 public:
  // Files larger than this are not settings files; reading stops short of
  // pulling gigabytes into memory.
  static constexpr std::size_t kMaxFileSize = std::size_t{16} << 20;

  IniFile() = default;

  static IniFile Parse(std::string_view text);

  // Never fails: a missing, unreadable or oversized file reads as empty.
  static IniFile Load(const std::string& path);

  // Like Load, but tells a file that exists and could not be read from one
  // that is missing (which reads as empty and is fine). A save must not
  // replace a file it could not read, or the user's lines would be lost.
  static FileResult Read(const std::string& path, IniFile& out);

  // The value of a key (blanks around it removed), or nothing when the
  // section or the key is missing.
  std::optional<std::string_view> Get(std::string_view section, std::string_view key) const;

  // Sets a key. CR and LF in the value are dropped: a value is one line.
  void Set(std::string_view section, std::string_view key, std::string_view value);

  // The whole text, every line ending in the file's line end.
  std::string Text() const;

  // Writes the text atomically (see AtomicFileWriter).
  FileResult Save(const std::string& path) const;

  std::size_t line_count() const { return lines_.size(); }

 private:
  enum class LineEnd : unsigned char { None, LF, CRLF };
  struct Line {
    std::string text;  // without its line end
    LineEnd end;
  };

  struct Span {
    std::size_t first;  // index of the header line, or lines_.size() when missing
    std::size_t end;    // one past the section's last line
  };
  Span FindSection(std::string_view section) const;
  // Index of the key's line inside the span, or span.end.
  std::size_t FindKey(const Span& span, std::string_view key) const;

  // The line without a byte-order mark that an editor may have put first.
  std::string_view Content(std::size_t index) const;
  void Insert(std::size_t index, std::string text);

  std::vector<Line> lines_;
  LineEnd new_line_end_ = LineEnd::LF;  // for lines we add: the file's own
};

}  // namespace lumacap
