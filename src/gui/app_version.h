#pragma once

#include <cstdint>
#include <string>

namespace lumacap {

// The program's four-part version (major.minor.release.build), as the build
// configured it. Each pointer may be null; that number is then not stored.
// Always true.
bool GetAppVersion(std::uint16_t* major, std::uint16_t* minor, std::uint16_t* release,
                   std::uint16_t* build);

// The same four numbers as one text: "1.4.0.11".
std::string AppVersionText();

}  // namespace lumacap
