#include "gui/hand_over_message.h"

namespace lumacap {

namespace {

bool IsSendablePath(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.size() < kHandOverMaxPathBytes &&
         path.find('\0') == std::string_view::npos;
}

HandOverRead Invalid() { return {HandOverRead::State::Invalid, {}}; }

}  // namespace

std::string EncodeHandOver(const std::vector<std::string>& files) {
  if (files.empty() || files.size() > kHandOverMaxFiles) return {};
  std::string message(kHandOverVersion);
  message += '\0';
  for (const std::string& file : files) {
    if (!IsSendablePath(file)) return {};
    message += file;
    message += '\0';
  }
  message += '\0';
  return message;
}

HandOverRead DecodeHandOver(std::string_view bytes) {
  if (bytes.size() > kHandOverMaxBytes) return Invalid();
  // The version word first; its beginning alone is worth waiting for.
  const std::string_view version = bytes.substr(0, kHandOverVersion.size() + 1);
  const std::string expected = std::string(kHandOverVersion) + '\0';
  if (std::string_view(expected).substr(0, version.size()) != version) return Invalid();
  if (version.size() < expected.size()) return {};

  HandOverRead read;
  std::size_t at = expected.size();
  for (;;) {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string_view::npos) {
      // A path still arriving, unless it is already too long to be one.
      if (bytes.size() - at >= kHandOverMaxPathBytes) return Invalid();
      if (at < bytes.size() && (bytes[at] != '/' || read.files.size() == kHandOverMaxFiles)) {
        return Invalid();
      }
      return {};
    }
    const std::string_view field = bytes.substr(at, end - at);
    if (field.empty()) {
      // The end: nothing may follow it, and it ends a list of files.
      if (end + 1 != bytes.size() || read.files.empty()) return Invalid();
      read.state = HandOverRead::State::Complete;
      return read;
    }
    if (!IsSendablePath(field) || read.files.size() == kHandOverMaxFiles) return Invalid();
    read.files.emplace_back(field);
    at = end + 1;
  }
}

}  // namespace lumacap
