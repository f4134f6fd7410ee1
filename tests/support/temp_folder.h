#pragma once

#include <string>
#include <string_view>

namespace lumacap::fixtures {

// A path in a temporary folder made for this process on first use.
std::string TempPath(std::string_view name);
// Removes that folder with everything in it; the next TempPath makes a new one.
void RemoveTempFolder();

}  // namespace lumacap::fixtures
