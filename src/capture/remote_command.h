#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "capture/remote_target.h"

namespace lumacap {

// The environment variable that names the ssh program to run instead of
// "ssh" from PATH (a wrapper that adds its own -F or -i, say). Its value is
// one path, never split into words.
inline constexpr const char* kSshProgramVariable = "LUMACAP_SSH";
// The far side's capture program when no remote command is configured.
inline constexpr const char* kRemoteHelperName = "lumacap-capture";
// How long ssh may take to connect before it gives up.
inline constexpr int kSshConnectSeconds = 10;

// How a remote capture is started.
struct RemoteOptions {
  // The far side's command, one word each (SplitCommandWords); empty: the
  // far host's lumacap-capture, which leaves out the SSH connection itself.
  // A command of the user's own must leave it out by itself.
  std::vector<std::string> command{};
  // ssh never asks for a password or a host key's acceptance: a terminal
  // front end could not answer through the capture's pipes.
  bool batch_mode = true;
};

// Splits a command line into words as a shell would, but with nothing but
// quoting: blanks separate words; '...' keeps everything; "..." keeps
// everything but \" and \\; a backslash outside quotes keeps the next byte.
// No variable, glob or other expansion, no operators. Refused (false, with
// `error`): an unclosed quote, a trailing backslash, a control byte, no word
// at all.
bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& error);

// A word as the far user's POSIX shell reads it back unchanged: in single
// quotes, a single quote within as '\''.
std::string QuoteForShell(std::string_view word);

// The ssh program to run: LUMACAP_SSH when it is set and not empty, else
// "ssh" (searched in PATH).
std::string SshProgram();

// The whole argument vector of ssh, program first: no shell runs it here.
// Options only we set ("-T", BatchMode, a connection time-out, keep-alives,
// "-p", "-l"), then "--" so that nothing after it is read as an option, the
// host, and the far side's command line, every word quoted: "exec
// 'lumacap-capture' '-x' ['-i' 'IF'] ['-f']", or "exec" and the configured
// command's words. With `filter_on_stdin` the helper reads the capture
// filter from its standard input, which ssh carries.
std::vector<std::string> SshArguments(const RemoteTarget& target, const RemoteOptions& options,
                                      bool filter_on_stdin);

}  // namespace lumacap
