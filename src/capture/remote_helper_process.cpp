// The capture over ssh: the same process, status channel and stream as a
// local capture helper's, with ssh in between and its failures in words.
#include <sys/wait.h>

#include <cerrno>

#include "capture/capture_filter.h"
#include "capture/capture_helper_process.h"
#include "core/display_text.h"

namespace lumacap {

namespace {

// The longest interface name or message taken from the far side.
constexpr std::size_t kFarTextShown = 300;

// A substring search over every line the other channel brought; the first line that matches
// decides.
bool Mentions(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// A failure of the remote capture as a whole, named by its host.
SetupError Said(const std::string& host, std::int32_t code, const std::string& reason) {
  return {code, host + ": " + reason};
}

}  // namespace

std::unique_ptr<CaptureHelperProcess> CaptureHelperProcess::StartRemote(
    const RemoteTarget& target, const RemoteOptions& options, SetupError& error,
    const std::string& filter, int cancel_fd) {
  Launch launch;
  // A configured command cannot be told the filter: the stream is filtered
  // here, as a capture file is.
  const bool own_helper = options.command.empty();
  // The filter goes to the far helper on its standard input only when there is one to send;
  // SshArguments then adds -f.
  launch.send_filter = own_helper && HasCaptureFilter(filter);
  launch.arguments = SshArguments(target, options, launch.send_filter);
  // SshArguments puts the chosen ssh program first, so the program run and the argument vector's
  // first word agree.
  launch.program = launch.arguments.front();
  launch.keep_environment = true;
  launch.environment = SshEnvironment(options);
  launch.opened_by_data = !own_helper;
  // remote_host is the host alone, as every message prefix shows it; opened_name is the full
  // label, which names a configured command's source.
  RemoteTarget host_only = target;
  host_only.interface.clear();
  launch.remote_host = host_only.Label();
  launch.opened_name = target.Label();
  launch.open_timeout_ms = RemoteOpenTimeoutMs(options);

  std::unique_ptr<CaptureHelperProcess> helper = StartProcess(launch, filter, cancel_fd, error);
  if (!helper) {
    // ENOENT for a name without a slash means PATH had no such program; a name with a slash was
    // given as a path, where install advice would not help.
    if (error.code == ENOENT && launch.program.find('/') == std::string::npos) {
      error.text
          .append("; install the OpenSSH client (openssh-client), or name the ssh program in ")
          .append(kSshProgramVariable);
    }
    return nullptr;
  }
  helper->remote_target_ = target;
  helper->ssh_asks_ = !options.batch_mode;
  // The process started but the capture never opened: the reason is worked out from what ssh and
  // the far side wrote, with timed_out_ telling a time-out from an early end.
  if (!helper->opened_) {
    error = helper->RemoteStartFailure(helper->timed_out_);
    return nullptr;
  }
  // For our own helper, interface_ holds the far side's report of its interface; a configured
  // command reports none, so the target's label stands.
  if (own_helper) {
    // The far side's word, shown as text and bounded: it is not ours.
    helper->interface_ = launch.remote_host + ":" + DisplayText(helper->interface_, kFarTextShown);
  } else {
    helper->interface_ = launch.opened_name;
  }
  return helper;
}

// Joins the kept lines with "; ", each bounded to kFarTextShown bytes and made displayable; empty
// when nothing was said.
std::string CaptureHelperProcess::LastMessages() const {
  std::string text;
  for (const std::string& line : other_lines_) {
    if (!text.empty()) text.append("; ");
    text.append(DisplayText(line, kFarTextShown));
  }
  return text;
}

SetupError CaptureHelperProcess::RemoteNoStreamReason() const {
  // A configured command counts as open once it starts: ending without a
  // stream, it failed as one that never started would have.
  if (opened_by_data_) return RemoteStartFailure(false);
  // Our own helper opened and then ended without a stream: EIO with the usual end reason.
  return {EIO, EndReason()};
}

SetupError CaptureHelperProcess::RemoteStartFailure(bool timed_out) const {
  const RemoteTarget& target = remote_target_;
  const std::string& host = remote_host_;
  const std::string messages = LastMessages();
  const std::string said = messages.empty() ? std::string() : " (" + messages + ")";
  // -1 stands for an end without an exit status, such as by a signal, so none of the exit codes
  // below match it.
  const int exit_code = WIFEXITED(exit_status_) ? WEXITSTATUS(exit_status_) : -1;
  const std::string program =
      opened_by_data_ ? std::string("the remote command") : kRemoteHelperName;
  SetupError error;
  // The far helper's own report outranks anything guessed from ssh's words or the exit code.
  if (setup_failed_) {
    // The far helper's own set-up error, as the local one would be shown.
    error = setup_error_;
    error.text = host + ": " + DisplayText(error.text, kFarTextShown);
    if (error.code == EPERM || error.code == EACCES) {
      error.text.append("\nOn ").append(host).append(
          ", capturing needs the remote user in the group lumacap (sudo usermod -aG lumacap "
          "USER there), or logging in as root.");
    }
    return error;
  }
  if (timed_out) {
    return Said(
        host, ETIMEDOUT,
        "the capture did not open within " + std::to_string(open_timeout_ms_ / 1000) + " s" + said);
  }
  // Checked first: when this text and a later case's text both appear, the changed key is what
  // gets reported.
  if (Mentions(other_lines_, "IDENTIFICATION HAS CHANGED")) {
    return Said(host, EACCES,
                "the host key of " + target.host +
                    " has changed since it was accepted; find out why before you trust it "
                    "(ssh-keygen -R " +
                    target.host + " forgets the old key)");
  }
  if (Mentions(other_lines_, "Host key verification failed") ||
      Mentions(other_lines_, "host key is known for")) {
    if (ssh_asks_) {
      return Said(host, EACCES,
                  "the host key of " + target.host +
                      " was not accepted; accept it when asked, once its fingerprint is the "
                      "one the far host shows (ssh-keygen -lf on its host key)");
    }
    return Said(host, EACCES,
                "the host key of " + target.host +
                    " is not known; check and accept it by connecting once with \"" +
                    target.SshCommandLine() + "\", then try again");
  }
  if (Mentions(other_lines_, "Permission denied")) {
    if (ssh_asks_) {
      // Also what a Cancel in the password dialog comes to.
      return Said(host, EACCES,
                  "authentication refused" + said +
                      "; check the user name and the password or the key's passphrase, or "
                      "log in with a key (ssh-copy-id) or an agent");
    }
    return Said(host, EACCES,
                "authentication refused" + said +
                    "; the capture logs in without asking for a password: use a key "
                    "(ssh-copy-id) or an agent");
  }
  // 127 and 126 are a POSIX shell's codes for a command not found and one it cannot run, here from
  // the far shell's exec.
  if (exit_code == 127) {
    return Said(host, ENOENT,
                opened_by_data_
                    ? "the remote command was not found on the far host" + said
                    : std::string(kRemoteHelperName) + " was not found on the far host" + said +
                          "; install Lumacap there, or configure a remote command");
  }
  if (exit_code == 126) {
    return Said(host, EACCES, "the far host cannot run " + program + said);
  }
  // 255 is the exit code ssh uses for its own failures, such as a connection it could not make.
  if (exit_code == 255) {
    return Said(host, EHOSTUNREACH, "ssh could not reach the far host" + said);
  }
  // Anything else: the program's end as HowItEnded tells it, with the far side's lines appended.
  return Said(host, EIO,
              program + " ended before the capture opened (" + HowItEnded() +
                  (messages.empty() ? "" : "; " + messages) + ")");
}

std::string CaptureHelperProcess::RemoteEndReason(std::uint64_t frames) const {
  const std::string& host = remote_host_;
  // A failure message the far side sent outranks any guess from the exit.
  if (!failed_.empty()) return host + ": " + DisplayText(failed_, kFarTextShown);
  const std::string messages = LastMessages();
  std::string count = std::to_string(frames);
  count += frames == 1 ? " datagram" : " datagrams";
  // An end by signal or ssh's 255 counts as a lost connection; any other exit is the far capture
  // ending by itself.
  const bool lost = !WIFEXITED(exit_status_) || WEXITSTATUS(exit_status_) == 255;
  if (lost) {
    return host + ": connection lost after " + count +
           (messages.empty() ? std::string() : " (" + messages + ")");
  }
  return host + ": the far side's capture ended after " + count + " (" + HowItEnded() +
         (messages.empty() ? std::string() : "; " + messages) + ")";
}

}  // namespace lumacap
