/*
 * Keeps one temporary folder per process, made lazily by mkdtemp and remembered in a
 * function-local static. RemoveTempFolder deletes it and clears the path, so the next TempPath
 * call makes a fresh folder.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace lumacap::fixtures {

namespace {
// An empty string means no folder has been made yet.
std::string& Folder() {
  static std::string folder;
  return folder;
}
}  // namespace

std::string TempPath(std::string_view name) {
  if (Folder().empty()) {
    char pattern[] = "/tmp/lumacap-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp");
    Folder() = made;
  }
  return Folder() + "/" + std::string(name);
}

void RemoveTempFolder() {
  if (Folder().empty()) return;
  std::error_code ignored;
  // Removal errors are ignored, and the path is cleared regardless.
  std::filesystem::remove_all(Folder(), ignored);
  Folder().clear();
}

}  // namespace lumacap::fixtures
