#pragma once

#include <string>

namespace lumacap::test {

// Makes every live capture of this test process start the capture helper of
// this build, from a copy in a folder every user may enter (the build tree
// may lie in a private folder, and some tests capture as another user).
// Returns the copy's path; empty when the copy failed.
std::string UseBuiltCaptureHelper();

}  // namespace lumacap::test
