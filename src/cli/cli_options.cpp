/*
 * Turns lumacap-cli's arguments into CliOptions with a getopt-style loop over argv. Long options,
 * which may be shortened to a unique prefix through FindLong, and grouped short options are looked
 * up in two tables, and each value goes to Apply, which checks it and stores it. Words that are
 * not options are gathered and joined with spaces into the filter expression. After the loop,
 * rules spanning several options are checked. The first refusal ends parsing, and its text comes
 * back in CliParse with ok false.
 */
#include "cli/cli_options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "capture/remote_command.h"
#include "capture/remote_target.h"
#include "capture/source_set.h"

namespace lumacap {

namespace {

// Long enough for any capture; short enough that a deadline never overflows.
constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
// Shown in the refusal message and must match kMaxSeconds: 100 * 365 * 24 * 3600 = 3153600000.
constexpr const char* kMaxSecondsText = "3153600000 (100 years)";

// The one stop condition of -a that this program has.
constexpr std::string_view kDurationCondition = "duration:";

// Both option tables map onto these values, and Apply has a case for each of them.
enum class Opt {
  kInterface,
  kFile,
  kPcap,
  kCount,
  kAutostop,
  kQuiet,
  kList,
  kVersion,
  kHelp,
  kExport,
  kSettings,
  kDuration,
  kProgram,
  kSource,
  kStats,
  kRemoteCommand
};

struct ShortOption {
  char letter;
  Opt opt;
  bool takes_value;
};

// Letters missing from this table, such as -x, are refused as invalid options; -q, -D, -V and -h
// take no value and can be grouped with others.
constexpr ShortOption kShortOptions[] = {
    {'i', Opt::kInterface, true}, {'r', Opt::kFile, true},     {'w', Opt::kPcap, true},
    {'c', Opt::kCount, true},     {'a', Opt::kAutostop, true}, {'q', Opt::kQuiet, false},
    {'D', Opt::kList, false},     {'V', Opt::kVersion, false}, {'h', Opt::kHelp, false},
};

// Because Optional is taken only after "=", "--stats all" sets the default stats and treats "all"
// as an expression word.
enum class Value : std::uint8_t {
  None,
  Required,  // after "=" or as the next argument
  Optional,  // only after "="
};

struct LongOption {
  std::string_view name;
  Opt opt;
  Value value;
};

// FindLong resolves prefixes against this table: "--dur" means --duration, "--st" means --stats,
// and "--s" is ambiguous among settings, source and stats, listed in this order.
constexpr LongOption kLongOptions[] = {
    {"duration", Opt::kDuration, Value::Required},
    {"export", Opt::kExport, Value::Required},
    {"help", Opt::kHelp, Value::None},
    {"list-interfaces", Opt::kList, Value::None},
    {"program", Opt::kProgram, Value::None},
    {"remote-command", Opt::kRemoteCommand, Value::Required},
    {"settings", Opt::kSettings, Value::Required},
    {"source", Opt::kSource, Value::None},
    {"stats", Opt::kStats, Value::Optional},
    {"version", Opt::kVersion, Value::None},
};

// Why a value was refused, or empty when it was taken.
std::string ParseCount(std::string_view text, std::uint64_t& out) {
  // from_chars accepts no sign for an unsigned type, so "-1" and "+1" are refused, as are "" and
  // "10x". A digit string that is wholly read but exceeds UINT64_MAX, such as
  // 18446744073709551616, gets its own message. Zero is refused, which keeps 0 free as a marker in
  // ParseStats.
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range && end == text.data() + text.size()) {
    return "COUNT must be at most " + std::to_string(UINT64_MAX);
  }
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    return "COUNT must be a whole number above 0";
  }
  out = value;
  return {};
}

// The fixed format reads no exponent, so "1e3" stops at "e" and is refused as not whole. "inf" and
// "nan" are caught by isfinite. "4000000000" parses but exceeds kMaxSeconds and gets the "at most"
// message. "0" and "-5" fail the check that the value is above 0. text.front() is evaluated only
// when the whole text was read, so it is never empty there.
std::string ParseSeconds(std::string_view text, double& out) {
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  const bool whole = end == text.data() + text.size();
  const bool too_large =
      (ec == std::errc::result_out_of_range && whole && text.front() != '-') ||
      (ec == std::errc() && whole && value > kMaxSeconds && std::isfinite(value));
  if (too_large) return std::string("SECONDS must be at most ") + kMaxSecondsText;
  if (ec != std::errc() || !whole || !std::isfinite(value) || value <= 0) {
    return "SECONDS must be a number above 0";
  }
  out = value;
  return {};
}

// Sets stats before the value is checked; a refusal ends parsing anyway. A bare "--stats" or
// "--stats=" keeps kStatsLines. "all" stores 0, which no accepted LINES value can equal.
std::string ParseStats(const std::string& shown, std::string_view value, CliOptions& o) {
  o.stats = true;
  o.stats_lines = CliOptions::kStatsLines;
  if (value.empty()) return {};
  if (value == "all") {
    o.stats_lines = 0;
    return {};
  }
  std::uint64_t lines = 0;
  if (!ParseCount(value, lines).empty()) {
    return shown + ": 'all' or a number of lines above 0, not '" + std::string(value) + "'";
  }
  o.stats_lines = lines;
  return {};
}

// Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal
// added to a temporary string at -O2 and above.
std::string Quoted(std::string_view text) {
  // Quotes inside the text are not escaped.
  std::string quoted(1, '\'');
  quoted.append(text).push_back('\'');
  return quoted;
}

std::string LongName(std::string_view name) { return std::string("--").append(name); }

// Takes one option's value into the options. `shown` is the option as it is
// named in messages ("-c", "--duration"). Returns why the value was refused,
// or empty.
std::string Apply(Opt opt, const std::string& shown, std::string_view value, CliOptions& o) {
  // Used for name values. Only emptiness is refused, and a repeated -r, -w, --export or --settings
  // replaces the earlier value.
  auto name = [&](std::string_view what, std::string& into) -> std::string {
    if (value.empty()) return shown + ": " + std::string(what) + " must not be empty";
    into = value;
    return {};
  };
  // An empty reason means success and passes through. Otherwise the typed value is added, for
  // example "-c: COUNT must be a whole number above 0, not 'x'".
  auto number = [&](std::string why) -> std::string {
    return why.empty() ? why : shown + ": " + why + ", not " + Quoted(value);
  };
  switch (opt) {
    case Opt::kInterface: {
      std::string interface;
      if (std::string why = name("INTERFACE", interface); !why.empty()) return why;
      // -i appends rather than replaces. Duplicates are refused only after the loop, once all
      // sources are known.
      o.interfaces.push_back(std::move(interface));
      return {};
    }
    case Opt::kFile:
      return name("FILE", o.file);
    case Opt::kPcap:
      return name("FILE", o.pcap_path);
    case Opt::kExport:
      return name("FILE", o.export_path);
    case Opt::kSettings:
      return name("FILE", o.settings);
    case Opt::kCount:
      // A repeated -c overwrites, so the last one given is kept.
      return number(ParseCount(value, o.count));
    case Opt::kDuration:
      // --duration and -a both write o.seconds, so whichever comes last wins.
      return number(ParseSeconds(value, o.seconds));
    case Opt::kAutostop:
      // The prefix check is case-sensitive. "-a duration:" leaves empty text, which ParseSeconds
      // refuses.
      if (!value.starts_with(kDurationCondition)) {
        return shown + ": unknown stop condition " + Quoted(value) + " (only duration:SECONDS)";
      }
      // The message quotes the whole argument, as it was typed.
      return number(ParseSeconds(value.substr(kDurationCondition.size()), o.seconds));
    case Opt::kQuiet:
      o.quiet = true;
      return {};
    case Opt::kProgram:
      o.program = true;
      return {};
    case Opt::kSource:
      o.source = true;
      return {};
    case Opt::kStats:
      return ParseStats(shown, value, o);
    case Opt::kRemoteCommand: {
      // Split here, never by a shell; each word is quoted again for the far
      // host's shell.
      std::string error;
      // Errors from splitting, for example about quoting, are prefixed with the option's name.
      if (!SplitCommandWords(value, o.remote_command, error)) return shown + ": " + error;
      return {};
    }
    case Opt::kList:
      o.list_interfaces = true;
      return {};
    case Opt::kVersion:
      o.version = true;
      return {};
    case Opt::kHelp:
      o.help = true;
      return {};
  }
  // Reached only for a value outside the enumerators, since every case above returns.
  return {};
}

// The long option a name stands for: itself, or the only one it begins.
// Null with `error` set when there is none or more than one.
const LongOption* FindLong(std::string_view name, std::string& error) {
  // An exact match returns at once, before any prefix is considered. An empty name, as in "--=x",
  // begins every entry, so all ten options are listed as possibilities.
  std::vector<const LongOption*> begun;
  for (const LongOption& each : kLongOptions) {
    if (each.name == name) return &each;
    if (each.name.starts_with(name)) begun.push_back(&each);
  }
  if (begun.size() == 1) return begun.front();
  if (begun.empty()) {
    error = std::string("unrecognized option ").append(Quoted(LongName(name)));
  } else {
    error = std::string("option ")
                .append(Quoted(LongName(name)))
                .append(" is ambiguous; possibilities:");
    for (const LongOption* each : begun) error.append(" ").append(Quoted(LongName(each->name)));
  }
  return nullptr;
}

}  // namespace

// Built once, on the first call, as a function-local static.
const std::string& CliUsage() {
  static const std::string usage =
      "Usage: lumacap-cli [-q] [-c COUNT] [-i INTERFACE | -r FILE] [-w FILE]\n"
      "                   [--duration SECONDS] [--export FILE] [--settings FILE]\n"
      "                   [--program] [--source] [--stats[=all|=LINES]]\n"
      "                   [--remote-command COMMAND] [EXPRESSION]\n"
      "       lumacap-cli -D | -V | -h\n"
      "Shows IPv4 and IPv6 traffic, one line per datagram: time stamp, source,\n"
      "destination, length, protocol and summary, separated by tabs.\n"
      "\n"
      "  -i INTERFACE     capture live on INTERFACE, a name or the number -D shows\n"
      "                   (default: the interface holding the host's last IPv4\n"
      "                   address; -D shows which it is)\n"
      "  -i ssh://[USER@]HOST[:PORT][/INTERFACE]\n"
      "                   capture live on another host over ssh (without asking\n"
      "                   for a password: a key or an agent logs in); the far host\n"
      "                   runs lumacap-capture (default: its automatic interface),\n"
      "                   which leaves the SSH connection itself out\n"
      "                   -i may be given more than once, local and remote mixed:\n"
      "                   the rows of all go into one list as they arrive\n"
      "  --remote-command COMMAND\n"
      "                   run COMMAND on the far host instead: it must write a pcap\n"
      "                   stream to its standard output and leave the SSH\n"
      "                   connection out itself, or every datagram captured makes\n"
      "                   more to capture (see the manual page); split into words\n"
      "                   here (quotes, no expansions) and quoted for the far\n"
      "                   shell; the EXPRESSION then applies here\n"
      "  -r FILE          read a capture file (pcap or pcapng; - for standard input)\n"
      "  -w FILE          save the stored datagrams to FILE as pcap while capturing\n"
      "                   (- for standard output, which then shows no rows)\n"
      "  -c COUNT         stop after COUNT stored rows\n"
      "  --duration SECONDS, -a duration:SECONDS\n"
      "                   stop after SECONDS seconds (fractions allowed, at most\n"
      "                   100 years)\n"
      "  --export FILE    write the stored rows to a tab-separated export file at\n"
      "                   the end\n"
      "  --settings FILE  take the filters from a settings file (sections FILTERS_*)\n"
      "  --program        name the program on this host that sent each row (or, for\n"
      "                   traffic from elsewhere, received it) in a last column,\n"
      "                   printed and exported\n"
      "  --source         name each row's capture source (\"lo\", \"web1:eth0\") in a\n"
      "                   column of its own (before the program's), printed and\n"
      "                   exported\n"
      "  --stats[=all|=LINES]\n"
      "                   at the end, print the conversations and endpoints of\n"
      "                   every datagram that passed the filters, largest first:\n"
      "                   the top 20 of each, all of them, or the top LINES; also\n"
      "                   with -q\n"
      "  -q               print no rows\n"
      "  -D, --list-interfaces\n"
      "                   list the interfaces that can capture, numbered, with their\n"
      "                   IPv4 addresses; \"(default)\" marks the one used without -i\n"
      "  -V, --version    print the version of lumacap-cli and of libpcap\n"
      "  -h, --help       print this help\n"
      "\n"
      "EXPRESSION is a capture filter in libpcap's expression language (see\n"
      "pcap-filter(7)), given as one or more arguments: \"lumacap-cli -i lo port 53\".\n"
      "It applies to a capture file too. Options may also follow it; \"--\" ends\n"
      "the options.\n"
      "\n"
      "SIGINT or SIGTERM ends a capture; every row stored so far is kept, saved\n"
      "and exported.\n"
      "Exit status: 0 done; 1 the capture could not start, a capture file could not\n"
      "be read to its end (the rows before the damage are kept), the pcap file or\n"
      "the export could not be written or standard output was closed (the capture\n"
      "stops there and its rows are kept); 2 bad arguments.\n";
  return usage;
}

// argv is read from index 0, so any entry passed there, the program's name included, is parsed
// like the rest.
CliParse ParseCliOptions(int argc, const char* const* argv) {
  CliParse result;
  CliOptions& o = result.options;
  // Returns a copy of result with ok false, so every refusal can be written as "return fail(...)".
  auto fail = [&result](std::string why) {
    result.ok = false;
    result.error = std::move(why);
    return result;
  };

  std::vector<std::string_view> words;  // the expression
  bool options_ended = false;
  for (int i = 0; i < argc; ++i) {
    // A null entry counts as an empty word, so it joins the expression.
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    // "-" alone is no option, as everywhere.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    if (arg.starts_with("--")) {
      const std::string_view body = arg.substr(2);
      // The split is at the first '=', so "--export=a=b" exports to "a=b". The name part alone is
      // looked up, so "--exp=f" also works.
      const std::size_t equals = body.find('=');
      std::string error;
      const LongOption* option = FindLong(body.substr(0, equals), error);
      if (option == nullptr) return fail(error);
      const std::string shown = LongName(option->name);
      std::string_view value;
      if (equals != std::string_view::npos) {
        if (option->value == Value::None) {
          return fail("option " + Quoted(shown) + " doesn't allow an argument");
        }
        value = body.substr(equals + 1);
      } else if (option->value == Value::Required) {
        // The next argument is taken even if it starts with '-': "--export -q" writes to a file
        // named "-q".
        if (i + 1 >= argc || argv[i + 1] == nullptr) {
          return fail("option " + Quoted(shown) + " requires an argument");
        }
        value = argv[++i];
      }
      if (std::string why = Apply(option->opt, shown, value, o); !why.empty()) return fail(why);
      continue;
    }
    // One or more short options; one that takes a value ends the group.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      const ShortOption* option = nullptr;
      for (const ShortOption& each : kShortOptions) {
        if (each.letter == letter) option = &each;
      }
      if (option == nullptr) return fail("invalid option -- " + Quoted(std::string(1, letter)));
      std::string_view value;
      if (option->takes_value) {
        // The rest of this argument is the value if any text follows the letter; otherwise the
        // value is the next argument.
        if (at + 1 < arg.size()) {
          value = arg.substr(at + 1);
        } else if (i + 1 < argc && argv[i + 1] != nullptr) {
          value = argv[++i];
        } else {
          return fail("option requires an argument -- " + Quoted(std::string(1, letter)));
        }
      }
      const std::string shown = std::string("-") + letter;
      if (std::string why = Apply(option->opt, shown, value, o); !why.empty()) return fail(why);
      // The value consumed the rest of the argument, so no letters are left to read.
      if (option->takes_value) break;
    }
  }
  // Checked after the loop, so the order of -i and -r on the command line makes no difference.
  if (!o.interfaces.empty() && !o.file.empty()) return fail("-i and -r exclude each other");
  if (o.interfaces.size() > SourceSet::kMaxSources) {
    return fail("-i: at most " + std::to_string(SourceSet::kMaxSources) +
                " sources can be captured together");
  }
  bool any_remote = false;
  for (std::size_t i = 0; i < o.interfaces.size(); ++i) {
    const std::string& interface = o.interfaces[i];
    // Each source once: a second would only show every row twice.
    for (std::size_t j = 0; j < i; ++j) {
      if (o.interfaces[j] == interface) return fail("-i: " + Quoted(interface) + " is given twice");
    }
    // Checked before ssh ever runs: ssh would read a host beginning with
    // "-" as an option, and the interface goes to the far host's shell.
    if (IsRemoteTarget(interface)) {
      // Every remote target is parsed here, so a bad one stops parsing before any capture begins.
      const RemoteTargetParse target = ParseRemoteTarget(interface);
      if (!target.target) return fail("-i: " + target.error);
      any_remote = true;
    }
  }
  if (!o.remote_command.empty() && !any_remote) {
    return fail("--remote-command needs a remote capture: -i ssh://[USER@]HOST[:PORT][/INTERFACE]");
  }
  // Each word is joined with one space, so "port" and "53" become "port 53". With no words the
  // filter stays empty.
  for (std::size_t n = 0; n < words.size(); ++n) {
    if (n > 0) o.filter += ' ';
    o.filter += words[n];
  }
  result.ok = true;
  return result;
}

}  // namespace lumacap
