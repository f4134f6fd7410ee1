/*
 * Holds an INI text as a vector of lines, each kept with its own line end, so that saving
 * reproduces everything it did not change. Parse splits the text, and Read loads a file within a
 * size limit before parsing it. Get and Set find sections and keys by classifying the lines again
 * on each call, Set edits the vector in place, and Text joins the lines back together for Save.
 */
#include "core/settings/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lumacap {

namespace {

// LF is absent because Parse has already split the lines on it.
constexpr std::string_view kBlanks = " \t\r\v\f";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(kBlanks);
  return s.substr(first, last - first + 1);
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

enum class Kind { Blank, Comment, Section, Key, Other };

struct Classified {
  Kind kind = Kind::Other;
  std::string_view name;      // section or key name
  std::string_view value;     // key value, blanks removed
  std::size_t value_pos = 0;  // where the value starts (after "=" and its blanks)
};

// A "[" without a closing "]" stays Other. Keys are searched in the untrimmed line, so value_pos
// indexes the line as given: in "  Port = 80", "=" is at 7 and value_pos is 9.
Classified Classify(std::string_view line) {
  Classified c;
  const std::string_view content = Trim(line);
  if (content.empty()) {
    c.kind = Kind::Blank;
    return c;
  }
  if (content.front() == ';' || content.front() == '#') {
    c.kind = Kind::Comment;
    return c;
  }
  if (content.front() == '[') {
    const std::size_t close = content.find(']');
    if (close != std::string_view::npos) {
      c.kind = Kind::Section;
      c.name = Trim(content.substr(1, close - 1));
    }
    return c;
  }
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return c;
  c.name = Trim(line.substr(0, eq));
  if (c.name.empty()) return c;
  c.kind = Kind::Key;
  c.value = Trim(line.substr(eq + 1));
  std::size_t pos = eq + 1;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  c.value_pos = pos;
  return c;
}

// Other lines count as settings, so a key added later goes below an unrecognised line rather than
// above it.
bool HoldsSetting(Kind kind) { return kind == Kind::Key || kind == Kind::Other; }

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  // Lines added later take the end of the first line; a text with no LF keeps the LF default.
  bool end_seen = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t nl = text.find('\n', pos);
    // A final piece with no LF gets None. A text ending in LF gets no empty last line.
    if (nl == std::string_view::npos) {
      ini.lines_.push_back({std::string(text.substr(pos)), LineEnd::None});
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    LineEnd end = LineEnd::LF;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      end = LineEnd::CRLF;
    }
    if (!end_seen) {
      ini.new_line_end_ = end;
      end_seen = true;
    }
    ini.lines_.push_back({std::string(line), end});
    pos = nl + 1;
  }
  return ini;
}

FileResult IniFile::Read(const std::string& path, IniFile& out) {
  out = IniFile();
  // O_NONBLOCK keeps the open from waiting on a FIFO, which the regular-file check then rejects.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    // A missing file, or a path running through something that is not a folder, returns a default
    // FileResult and leaves out empty.
    if (error == ENOENT || error == ENOTDIR) return {};
    return {false, ErrnoText(error)};
  }
  FileResult result;
  struct stat st {};
  std::string text;
  if (::fstat(fd, &st) != 0) {
    result = {false, ErrnoText(errno)};
  } else if (S_ISDIR(st.st_mode)) {
    result = {false, ErrnoText(EISDIR)};
  } else if (!S_ISREG(st.st_mode)) {
    result = {false, "Not a regular file"};
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
    result = {false, ErrnoText(EFBIG)};
  } else {
    // Pre-sized from fstat. When the buffer fills, it grows by 4096 and reading goes on: a 10-byte
    // file fills 10 bytes, grows to 4106, the next read returns 0, and the text is cut back to 10.
    text.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // The size may change under us; read to the end, within the limit.
    for (;;) {
      if (got == text.size()) {
        if (text.size() > kMaxFileSize) {
          result = {false, ErrnoText(EFBIG)};
          break;
        }
        text.resize(text.size() + 4096);
      }
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = {false, ErrnoText(errno)};
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
  }
  ::close(fd);
  // On failure out stays the empty IniFile from the first line.
  if (result.ok) out = Parse(text);
  return result;
}

IniFile IniFile::Load(const std::string& path) {
  IniFile ini;
  Read(path, ini);  // a file we cannot read counts as missing
  return ini;
}

std::string_view IniFile::Content(std::size_t index) const {
  std::string_view text = lines_[index].text;
  // The mark is skipped only when reading. The stored line keeps it, so Text writes it back.
  if (index == 0 && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  return text;
}

IniFile::Span IniFile::FindSection(std::string_view section) const {
  // Both fields start at lines_.size(): first stays there when the section is missing, and end
  // stays there when it is the last section.
  Span span{lines_.size(), lines_.size()};
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Classified c = Classify(Content(i));
    if (c.kind != Kind::Section) continue;
    // Only the first matching header opens the span. Any later header, even one with the same
    // name, closes it.
    if (span.first == lines_.size()) {
      if (SameName(c.name, section)) span.first = i;
    } else {
      span.end = i;
      break;
    }
  }
  return span;
}

std::size_t IniFile::FindKey(const Span& span, std::string_view key) const {
  for (std::size_t i = span.first + 1; i < span.end; ++i) {
    const Classified c = Classify(Content(i));
    if (c.kind == Kind::Key && SameName(c.name, key)) return i;
  }
  return span.end;
}

std::optional<std::string_view> IniFile::Get(std::string_view section, std::string_view key) const {
  const Span span = FindSection(section);
  if (span.first == lines_.size()) return std::nullopt;
  const std::size_t i = FindKey(span, key);
  if (i == span.end) return std::nullopt;
  // The view points into lines_ and lasts only until the next Set or Insert.
  return Classify(Content(i)).value;
}

void IniFile::Insert(std::size_t index, std::string text) {
  // Only the last line can lack a line end; a line added after it needs one.
  if (index == lines_.size() && !lines_.empty() && lines_.back().end == LineEnd::None) {
    lines_.back().end = new_line_end_;
  }
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(index),
                Line{std::move(text), new_line_end_});
}

void IniFile::Set(std::string_view section, std::string_view key, std::string_view value) {
  std::string clean;
  clean.reserve(value.size());
  for (char ch : value) {
    if (ch != '\r' && ch != '\n') clean.push_back(ch);
  }

  const Span span = FindSection(section);
  if (span.first == lines_.size()) {
    // A blank line sets the new section apart from what precedes it.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) Insert(lines_.size(), {});
    // Appended piece by piece: GCC 12 at -O3 warns (wrongly, -Wrestrict)
    // about "[" + std::string.
    std::string header;
    header.reserve(section.size() + 2);
    header.append(1, '[').append(section).append(1, ']');
    Insert(lines_.size(), std::move(header));
    Insert(lines_.size(), std::string(key) + "=" + clean);
    return;
  }

  const std::size_t found = FindKey(span, key);
  if (found != span.end) {
    // Keep the key's spelling and the blanks around "=" as the user wrote them.
    std::string& text = lines_[found].text;
    const std::size_t offset = text.size() - Content(found).size();
    text.resize(offset + Classify(Content(found)).value_pos);
    text += clean;
    return;
  }

  // After the section's last setting, so comments and blank lines that lead
  // into the next section stay with it.
  std::size_t at = span.first + 1;
  // at ends one past the last Key or Other line. For a section holding no settings, that is right
  // after the header.
  for (std::size_t i = span.first + 1; i < span.end; ++i) {
    if (HoldsSetting(Classify(Content(i)).kind)) at = i + 1;
  }
  Insert(at, std::string(key) + "=" + clean);
}

std::string IniFile::Text() const {
  std::size_t size = 0;
  // Two bytes per line covers the longest line end, CR LF.
  for (const Line& line : lines_) size += line.text.size() + 2;
  std::string text;
  text.reserve(size);
  for (const Line& line : lines_) {
    text += line.text;
    if (line.end == LineEnd::LF) text += '\n';
    if (line.end == LineEnd::CRLF) text += "\r\n";
  }
  return text;
}

FileResult IniFile::Save(const std::string& path) const {
  AtomicFileWriter writer;
  // A failed Open is returned as it is, and nothing is written.
  FileResult opened = writer.Open(path, AtomicFileWriter::NewFile::Shared);
  if (!opened.ok) return opened;
  writer.Append(Text());
  return writer.Commit();
}

}  // namespace lumacap
