#pragma once

namespace lumacap {

// Which of descriptors 0, 1 and 2 the program was started without.
struct ClosedStandardDescriptors {
  bool input = false;
  bool output = false;
  bool error = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed (a
// program started with ">&-"). Otherwise the first file or socket the
// program opens would become its standard output or error, and rows or
// messages meant for the terminal would be written into it. Call it first
// in main(), before anything is opened. False when one of them stays closed.
// `closed`, when given, learns which ones were closed: what goes to a closed
// standard output now goes nowhere, which a caller that must deliver it
// there has to refuse.
bool OpenStandardDescriptors(ClosedStandardDescriptors* closed = nullptr);

}  // namespace lumacap
