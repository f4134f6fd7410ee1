#include "capture_helper/status_line.h"

#include <unistd.h>

#include <cerrno>

namespace lumacap::helper {

namespace {

// One write for the whole line: a parent reading a pipe never sees half of
// it next to something else. Errors are ignored; nobody is left to tell.
void WriteLine(std::string line) {
  line.push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

std::size_t EscapedSize(unsigned char byte) {
  if (byte == '\\') return 2;
  return byte >= 0x20 && byte < 0x7f ? 1 : 4;
}

}  // namespace

std::string StatusLine(std::string_view prefix, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kCut = "...";
  std::string line(prefix.substr(0, kMaxStatusLine - kCut.size()));
  std::size_t escaped = 0;
  for (const char c : text) escaped += EscapedSize(static_cast<unsigned char>(c));
  const bool cut = line.size() + escaped > kMaxStatusLine;
  // A cut line keeps room for the mark and never splits an escape.
  const std::size_t room = cut ? kMaxStatusLine - kCut.size() : kMaxStatusLine;
  line.reserve(cut ? kMaxStatusLine : line.size() + escaped);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (line.size() + EscapedSize(byte) > room) break;
    if (byte == '\\') {
      line.append("\\\\");
    } else if (byte >= 0x20 && byte < 0x7f) {
      line.push_back(c);
    } else {
      const char piece[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0f]};
      line.append(piece, sizeof piece);
    }
  }
  if (cut) line.append(kCut);
  return line;
}

void ReportOpened(std::string_view interface) { WriteLine(StatusLine("opened ", interface)); }

void ReportError(std::int32_t code, std::string_view text) {
  WriteLine(StatusLine("error " + std::to_string(code) + " ", text));
}

void ReportDropped(std::uint64_t dropped) { WriteLine("dropped " + std::to_string(dropped)); }

void ReportFailed(std::string_view text) { WriteLine(StatusLine("failed ", text)); }

}  // namespace lumacap::helper
