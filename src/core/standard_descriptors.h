#pragma once

namespace lumacap {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a
// program started with ">&-"). Otherwise the first file or socket the
// program opens would become its standard output or error, and rows or
// messages meant for the terminal would be written into it. Call it first
// in main(), before anything is opened. False when one of them stays closed.
bool OpenStandardDescriptors();

}  // namespace lumacap
