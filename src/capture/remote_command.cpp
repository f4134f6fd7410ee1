#include "capture/remote_command.h"

#include <cstdlib>

#include "capture/capture_filter.h"

namespace lumacap {

bool SplitCommandWords(std::string_view text, std::vector<std::string>& words, std::string& error) {
  words.clear();
  std::string word;
  bool in_word = false;
  enum class Quote { None, Single, Double } quote = Quote::None;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    const bool blank = c == ' ' || c == '\t';
    if ((byte < 0x20 && !blank) || byte == 0x7f) {
      error = "the remote command contains a control byte";
      return false;
    }
    if (quote == Quote::Single) {
      if (c == '\'') {
        quote = Quote::None;
      } else {
        word.push_back(c);
      }
    } else if (quote == Quote::Double) {
      if (c == '"') {
        quote = Quote::None;
      } else if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\')) {
        word.push_back(text[++i]);
      } else {
        word.push_back(c);
      }
    } else if (blank) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      in_word = true;
      if (c == '\'') {
        quote = Quote::Single;
      } else if (c == '"') {
        quote = Quote::Double;
      } else if (c == '\\') {
        if (i + 1 >= text.size()) {
          error = "the remote command ends in a backslash";
          return false;
        }
        word.push_back(text[++i]);
      } else {
        word.push_back(c);
      }
    }
  }
  if (quote != Quote::None) {
    error = "the remote command has a quote that is not closed";
    return false;
  }
  if (in_word) words.push_back(std::move(word));
  if (words.empty()) {
    error = "the remote command is empty";
    return false;
  }
  return true;
}

std::string QuoteForShell(std::string_view word) {
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::string SshProgram() {
  const char* chosen = std::getenv(kSshProgramVariable);
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  return "ssh";
}

int RemoteOpenTimeoutMs(const RemoteOptions& options) {
  // ssh's connection time-out, a person's answers, the far helper's own
  // set-up, and a margin.
  const int asking = options.batch_mode ? 0 : kSshAskingSeconds;
  return (kSshConnectSeconds + asking + kCaptureFilterCompileSeconds + 7) * 1000;
}

std::vector<std::string> SshEnvironment(const RemoteOptions& options) {
  if (options.batch_mode || options.askpass.empty()) return {};
  // "force": the program asks even where ssh has a terminal, and whatever
  // DISPLAY says; ssh finds no terminal here anyway.
  return {"SSH_ASKPASS=" + options.askpass, "SSH_ASKPASS_REQUIRE=force",
          std::string(kAskpassModeVariable) + "=1"};
}

std::vector<std::string> SshArguments(const RemoteTarget& target, const RemoteOptions& options,
                                      bool filter_on_stdin) {
  std::vector<std::string> arguments = {SshProgram(), "-T"};
  const auto option = [&arguments](std::string value) {
    arguments.push_back("-o");
    arguments.push_back(std::move(value));
  };
  if (options.batch_mode) option("BatchMode=yes");
  option("ConnectTimeout=" + std::to_string(kSshConnectSeconds));
  // A far host that went away unannounced is noticed within half a minute.
  option("ServerAliveInterval=10");
  option("ServerAliveCountMax=3");
  if (target.port != 0) {
    arguments.push_back("-p");
    arguments.push_back(std::to_string(target.port));
  }
  if (!target.user.empty()) {
    arguments.push_back("-l");
    arguments.push_back(target.user);
  }
  arguments.push_back("--");
  arguments.push_back(target.host);

  std::vector<std::string> words;
  if (options.command.empty()) {
    words = {kRemoteHelperName, options.leave_out_client_ssh ? "-X" : "-x"};
    if (!target.interface.empty()) {
      words.push_back("-i");
      words.push_back(target.interface);
    }
    if (filter_on_stdin) words.push_back("-f");
  } else {
    words = options.command;
  }
  // The far shell is replaced by the command: when the connection ends, the
  // command's parent (the SSH server's session) goes with it.
  std::string line;
  if (!options.command.empty()) {
    // A command of the user's own says nothing we know of before its
    // stream: the far shell tells when it starts it, so that the wait for a
    // log-in (which may be a person typing) ends there and a command that
    // never writes a stream is noticed soon.
    line.append("echo ").append(QuoteForShell(kRemoteCommandStartedLine)).append(" >&2; ");
  }
  line.append("exec");
  for (const std::string& word : words) line.append(" ").append(QuoteForShell(word));
  arguments.push_back(std::move(line));
  return arguments;
}

}  // namespace lumacap
