/*
 * Turns the helper's arguments into a ParsedCommandLine. It stops at the first refused word with
 * only `error` set, and sets `ok` to true only after every word is accepted.
 */
#include "capture_helper/command_line.h"

namespace lumacap::helper {

namespace {

// Every refusal goes through here, so `ok` stays false and the options keep their defaults.
ParsedCommandLine Refused(std::string error) {
  ParsedCommandLine parsed;
  parsed.error = std::move(error);
  return parsed;
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args) {
  ParsedCommandLine parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-i") {
      if (i + 1 >= args.size()) return Refused("option -i needs an interface name");
      if (parsed.options.interface_given) return Refused("option -i given twice");
      parsed.options.interface = std::string(args[++i]);
      parsed.options.interface_given = true;
    } else if (arg == "-f") {
      if (parsed.options.filter_on_stdin) return Refused("option -f given twice");
      parsed.options.filter_on_stdin = true;
    } else if (arg == "-x" || arg == "-X") {
      if (parsed.options.exclude_ssh) return Refused("option -x or -X given twice");
      parsed.options.exclude_ssh = true;
      // Both letters set exclude_ssh, so "-x -X" is refused as a repeat; only -X widens the
      // exclusion to the client's whole address.
      parsed.options.exclude_client_ssh = arg == "-X";
    } else if (!arg.empty() && arg[0] == '-') {
      return Refused("unknown option " + std::string(arg));
    } else {
      return Refused("unexpected argument " + std::string(arg));
    }
  }
  parsed.ok = true;
  return parsed;
}

}  // namespace lumacap::helper
