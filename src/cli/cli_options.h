#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumacap {

// What the command line of lumacap-cli asks for.
struct CliOptions {
  // -i, once or more: live capture there (ssh://...: on another host); with
  // several, all of them into one list. Empty: the default interface.
  std::vector<std::string> interfaces;
  std::vector<std::string> remote_command;  // --remote-command: the far side's command, in words
  std::string file;                         // -r: read this capture file ("-": standard input)
  std::string pcap_path;    // -w: save the stored datagrams here as pcap ("-": standard output)
  std::string export_path;  // --export: write the tab-separated export here at the end
  std::string settings;     // --settings: take the filters from this settings file
  std::string filter;       // the arguments that are no options, joined by single spaces
  std::uint64_t count = 0;  // -c: stop after this many stored rows; 0: no limit
  double seconds = 0;       // --duration, -a duration:N: stop after this long; 0: no limit
  bool quiet = false;       // -q: print no rows
  bool program = false;     // --program: a last column naming each row's program
  bool source = false;      // --source: a column naming each row's capture source
  bool stats = false;       // --stats: print conversations and endpoints at the end
  static constexpr std::uint64_t kStatsLines = 20;
  std::uint64_t stats_lines = kStatsLines;  // lines of each table; 0: all (--stats=all)
  bool list_interfaces = false;  // -D: list the interfaces that can capture, nothing else
  bool version = false;          // -V: print the versions, nothing else
  bool help = false;             // -h: print the usage, nothing else

  // Whether the rows go to standard output: not with -q, and not while the
  // pcap file goes there.
  bool PrintsRows() const { return !quiet && pcap_path != "-"; }
};

struct CliParse {
  bool ok = false;
  CliOptions options;
  std::string error;  // one line naming the argument that was refused
};

// Parses the arguments after the program name the GNU way: short options may
// be grouped ("-qc10") and take their value attached or as the next argument;
// long options take theirs after "=" or as the next argument and may be
// shortened while they stay unambiguous; options may follow the expression;
// "--" ends the options.
CliParse ParseCliOptions(int argc, const char* const* argv);

// The usage text, ending in a newline.
const std::string& CliUsage();

}  // namespace lumacap
