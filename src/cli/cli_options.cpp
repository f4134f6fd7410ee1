#include "cli/cli_options.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace lumacap {

namespace {

// Long enough for any capture; short enough that a deadline never overflows.
constexpr double kMaxSeconds = 100.0 * 365 * 24 * 3600;
constexpr const char* kMaxSecondsText = "3153600000 (100 years)";

// Why a value was refused, or empty when it was taken.
std::string ParseCount(std::string_view text, std::uint64_t& out) {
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

}  // namespace

const std::string& CliUsage() {
  static const std::string usage =
      "Usage: lumacap-cli [-i INTERFACE | -r FILE] [-c COUNT] [-G SECONDS] [-s SETTINGS.ini]\n"
      "                   [-w EXPORT.tsv] [-q]\n"
      "Shows IPv4 traffic, one line per datagram: time stamp, source, destination,\n"
      "length, protocol and summary, separated by tabs.\n"
      "\n"
      "  -i INTERFACE  capture live on INTERFACE (default: the interface holding\n"
      "                the host's last IPv4 address)\n"
      "  -r FILE       read a capture file (pcap or pcapng) instead\n"
      "  -c COUNT      stop after COUNT stored rows\n"
      "  -G SECONDS    stop after SECONDS seconds (at most 100 years)\n"
      "  -s FILE       take the filters from a settings file (sections FILTERS_*)\n"
      "  -w FILE       write the captured rows to an export file at the end\n"
      "  -q            print no rows\n"
      "  -h            print this help\n"
      "\n"
      "SIGINT or SIGTERM ends a capture; every row stored so far is kept.\n"
      "Exit status: 0 done; 1 the capture could not start, a capture file could not\n"
      "be read to its end (the rows before the damage are kept), the export could\n"
      "not be written or standard output was closed (the capture stops there and\n"
      "its rows are exported); 2 bad arguments.\n";
  return usage;
}

CliParse ParseCliOptions(int argc, const char* const* argv) {
  CliParse result;
  CliOptions& o = result.options;
  auto fail = [&result](std::string why) {
    result.ok = false;
    result.error = std::move(why);
    return result;
  };

  for (int i = 0; i < argc; ++i) {
    const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "-h" || arg == "--help") {
      o.help = true;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-')
      return fail("unexpected argument '" + std::string(arg) + "'");
    const char letter = arg[1];
    if (letter == 'q') {
      if (arg.size() != 2) return fail("unknown option '" + std::string(arg) + "'");
      o.quiet = true;
      continue;
    }
    if (std::string_view("icGrsw").find(letter) == std::string_view::npos) {
      return fail("unknown option '" + std::string(arg) + "'");
    }
    std::string_view value;
    if (arg.size() > 2) {
      value = arg.substr(2);
    } else if (i + 1 < argc && argv[i + 1] != nullptr) {
      value = argv[++i];
    } else {
      return fail(std::string("option -") + letter + " needs a value");
    }
    if (value.empty()) return fail(std::string("option -") + letter + " needs a value");

    switch (letter) {
      case 'i':
        o.interface = value;
        break;
      case 'r':
        o.file = value;
        break;
      case 's':
        o.settings = value;
        break;
      case 'w':
        o.export_path = value;
        break;
      case 'c':
        if (std::string why = ParseCount(value, o.count); !why.empty()) {
          return fail(why + ", not '" + std::string(value) + "'");
        }
        break;
      case 'G':
        if (std::string why = ParseSeconds(value, o.seconds); !why.empty()) {
          return fail(why + ", not '" + std::string(value) + "'");
        }
        break;
      default:
        break;
    }
  }
  if (!o.interface.empty() && !o.file.empty()) return fail("-i and -r exclude each other");
  result.ok = true;
  return result;
}

}  // namespace lumacap
