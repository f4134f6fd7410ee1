#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lumacap {

// The message a second start sends to the running instance over the local
// socket: the capture files named on its command line, as absolute paths in
// the system's encoding. On the wire: a version word, each path, and an
// empty field at the end, every field ended by a NUL byte, which no path
// holds. The receiver treats it as untrusted: anything that is not exactly
// such a message within the bounds below is ignored as a whole.
inline constexpr std::size_t kHandOverMaxFiles = 8;
// A path's bytes with its NUL, as the kernel bounds them.
inline constexpr std::size_t kHandOverMaxPathBytes = PATH_MAX;
inline constexpr std::string_view kHandOverVersion = "lumacap-open-1";
inline constexpr std::size_t kHandOverMaxBytes =
    kHandOverVersion.size() + 1 + kHandOverMaxFiles * kHandOverMaxPathBytes + 1;

// The message for `files`; empty when they cannot be sent as one (none, more
// than kHandOverMaxFiles, a path that is not absolute, too long or holds a
// NUL byte).
std::string EncodeHandOver(const std::vector<std::string>& files);

struct HandOverRead {
  enum class State {
    Incomplete,  // a well-formed beginning: more bytes are due
    Complete,    // `files` holds the paths
    Invalid,     // not a message: ignore it
  };
  State state = State::Incomplete;
  std::vector<std::string> files;
};

// Reads the bytes received so far.
HandOverRead DecodeHandOver(std::string_view bytes);

}  // namespace lumacap
