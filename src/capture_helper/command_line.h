#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumacap::helper {

// What the command line asks for. An empty interface: the automatic rule.
struct CommandLine {
  std::string interface;
  bool interface_given = false;
  // A capture filter expression comes on standard input, to its end.
  bool filter_on_stdin = false;
  // The SSH connection named in SSH_CONNECTION is left out of the capture
  // (-x); with -X every TCP connection between its client's address and the
  // server's SSH port (several captures of one host over SSH at once would
  // otherwise capture each other's streams).
  bool exclude_ssh = false;
  bool exclude_client_ssh = false;
};

// The outcome of parsing: on failure, `error` says what was wrong.
struct ParsedCommandLine {
  bool ok = false;
  CommandLine options;
  std::string error;
};

// The synopsis shown with every usage error.
inline constexpr std::string_view kUsage = "lumacap-capture [-i INTERFACE] [-f] [-x | -X]";

// Parses the arguments after the program name. Only "-i NAME", "-f" and "-x"
// or "-X" (each at most once, not both) are known; every other word, an option without its value or
// an extra argument is an error. The values are not checked here.
ParsedCommandLine ParseCommandLine(const std::vector<std::string_view>& args);

}  // namespace lumacap::helper
