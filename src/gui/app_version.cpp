/*
 * Reads the four version numbers the build configured and hands them out either as separate 16-bit
 * values or, through AppVersionText, as one dotted text.
 */
#include "gui/app_version.h"

#include "lumacap/version.h"

namespace lumacap {

bool GetAppVersion(std::uint16_t* major, std::uint16_t* minor, std::uint16_t* release,
                   std::uint16_t* build) {
  // A null pointer skips only its own number; each constant is narrowed to 16 bits by the cast.
  if (major != nullptr) *major = static_cast<std::uint16_t>(kVersionMajor);
  if (minor != nullptr) *minor = static_cast<std::uint16_t>(kVersionMinor);
  if (release != nullptr) *release = static_cast<std::uint16_t>(kVersionRelease);
  if (build != nullptr) *build = static_cast<std::uint16_t>(kVersionBuild);
  return true;
}

std::string AppVersionText() {
  std::uint16_t major = 0, minor = 0, release = 0, build = 0;
  GetAppVersion(&major, &minor, &release, &build);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release) + "." +
         std::to_string(build);
}

}  // namespace lumacap
