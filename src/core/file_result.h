#pragma once

#include <string>

namespace lumacap {

// The outcome of writing a file. reason is a strerror-style text ("No space
// left on device") when ok is false.
struct FileResult {
  bool ok = true;
  std::string reason;
};

// The strerror-style text of an errno value, safe to call from any thread.
std::string ErrnoText(int error);

// A failed FileResult with that text.
inline FileResult ErrnoResult(int error) { return {false, ErrnoText(error)}; }

}  // namespace lumacap
