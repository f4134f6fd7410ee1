/*
 * Copies this build's capture helper into one temporary folder per test process, opened to every
 * user and removed with its contents when the process exits, then points live captures at that
 * copy.
 */
#include "built_helper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "capture/capture_helper_process.h"

namespace lumacap::test {

namespace {

struct CopyFolder {
  std::string path;
  ~CopyFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

std::string UseBuiltCaptureHelper() {
  static CopyFolder folder;
  if (folder.path.empty()) {
    // mkdtemp replaces the X's in place, so pattern then holds the created folder's path.
    char pattern[] = "/tmp/lumacap-helper-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return {};
    folder.path = pattern;
    ::chmod(pattern, 0755);
  }
  const std::string copy = folder.path + "/lumacap-capture";
  std::error_code error;
  std::filesystem::copy_file(LUMACAP_CAPTURE_HELPER, copy,
                             std::filesystem::copy_options::overwrite_existing, error);
  if (error || ::chmod(copy.c_str(), 0755) != 0) return {};
  SetCaptureHelperPath(copy);
  return copy;
}

}  // namespace lumacap::test
