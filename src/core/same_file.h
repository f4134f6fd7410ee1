#pragma once

#include <sys/stat.h>

namespace lumacap {

// Whether two status records are of one file, whatever names led to it (a
// symbolic link followed, a hard link).
inline bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace lumacap
