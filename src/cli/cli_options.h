#pragma once

#include <cstdint>
#include <string>

namespace lumacap {

// What the command line of lumacap-cli asks for.
struct CliOptions {
  std::string interface;    // -i: live capture there
  std::string file;         // -r: read this capture file
  std::uint64_t count = 0;  // -c: stop after this many stored rows; 0: no limit
  double seconds = 0;       // -G: stop after this many seconds; 0: no limit
  std::string settings;     // -s: take the filters from this settings file
  std::string export_path;  // -w: write the export file here at the end
  bool quiet = false;       // -q: print no rows
  bool help = false;        // -h: print the usage and nothing else
};

struct CliParse {
  bool ok = false;
  CliOptions options;
  std::string error;  // why the arguments were refused
};

// Parses the arguments after the program name. A value may follow its option
// as the next argument or attached to it ("-c 10", "-c10").
CliParse ParseCliOptions(int argc, const char* const* argv);

// The usage text, ending in a newline.
const std::string& CliUsage();

}  // namespace lumacap
