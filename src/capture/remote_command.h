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
// How long a person may take over ssh's questions (a password, a key's
// passphrase, a new host key) when ssh may ask them.
inline constexpr int kSshAskingSeconds = 120;
// How long the far side may take to send its pcap stream's header once its
// capture is open (our helper) or it started (a configured command).
inline constexpr int kStreamHeaderSeconds = 10;
// Set in the environment of the askpass program ssh starts: it tells the
// desktop program, started by ssh with nothing but the prompt as its
// argument, to ask for that answer and do nothing else.
inline constexpr const char* kAskpassModeVariable = "LUMACAP_ASKPASS";
// What the far shell writes on standard error just before it runs a
// configured command: the command has started, and its stream is due.
inline constexpr const char* kRemoteCommandStartedLine = "lumacap: remote command started";

// How a remote capture is started.
struct RemoteOptions {
  // The far side's command, one word each (SplitCommandWords); empty: the
  // far host's lumacap-capture, which leaves out the SSH connection itself.
  // A command of the user's own must leave it out by itself.
  std::vector<std::string> command{};
  // ssh never asks for a password or a host key's acceptance: a terminal
  // front end could not answer through the capture's pipes.
  bool batch_mode = true;
  // Without batch mode: the program ssh runs to ask (SSH_ASKPASS), always,
  // with or without a terminal. An absolute path, never searched in PATH;
  // empty: ssh asks as the user's own settings say.
  std::string askpass{};
  // How long the far side may take to send its stream's header.
  int stream_header_ms = kStreamHeaderSeconds * 1000;
  // The far helper leaves out every SSH connection from this host to the
  // far SSH server, not only the one that carries its stream (its -X): with
  // several remote sources in one capture each would otherwise capture the
  // others' streams, which grow with every datagram they carry.
  bool leave_out_client_ssh = false;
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

// How long ssh and the far side may take until the capture opens: longer
// where ssh may wait for a person's answer.
int RemoteOpenTimeoutMs(const RemoteOptions& options);

// The variables ssh's environment gets on top of ours ("NAME=VALUE"): the
// askpass program, when one is set and ssh may ask. Only ssh gets them.
std::vector<std::string> SshEnvironment(const RemoteOptions& options);

// The whole argument vector of ssh, program first: no shell runs it here.
// Options only we set ("-T", BatchMode, a connection time-out, keep-alives,
// "-p", "-l"), then "--" so that nothing after it is read as an option, the
// host, and the far side's command line, every word quoted: "exec
// 'lumacap-capture' '-x' ['-i' 'IF'] ['-f']", or the started line on
// standard error and "exec" with the configured command's words. With `filter_on_stdin` the helper
// reads the capture filter from its standard input, which ssh carries.
std::vector<std::string> SshArguments(const RemoteTarget& target, const RemoteOptions& options,
                                      bool filter_on_stdin);

}  // namespace lumacap
