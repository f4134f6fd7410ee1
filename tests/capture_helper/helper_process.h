#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumacap::test {

// How to start lumacap-capture.
struct HelperStart {
  std::vector<std::string> args{};  // after the program name
  std::string program{};            // empty: the helper of this build
  std::vector<std::string> environment{};
  bool as_nobody = false;  // user and group 65534, no supplementary groups
  int stdout_fd = -1;      // -1: a pipe the test reads; else this descriptor
  int stdin_fd = -1;       // -1: the test's own standard input; else this descriptor
  bool close_stdin = false;
  int inherited_fd = -1;     // left open across exec (no close-on-exec)
  bool own_network = false;  // in a network namespace of its own: lo, down
  // Started by a process of its own that stays until KillParent(); the test
  // must be a child subreaper to reap the helper after that.
  bool own_parent = false;
};

// A running helper with its standard output and error on pipes. Killed and
// reaped at the latest by the destructor.
class HelperProcess {
 public:
  explicit HelperProcess(const HelperStart& start);
  ~HelperProcess();
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  pid_t Pid() const { return pid_; }

  // Reads standard error until it holds `text` (false: the time ran out or
  // the helper closed it first). Standard output is left unread.
  bool WaitForErr(std::string_view text, double seconds = 10.0);
  const std::string& Err() const { return err_; }
  // The lines written to standard error so far.
  std::vector<std::string> ErrLines() const;

  // The read end of standard output, for the caller to read and close.
  int TakeOut();
  void CloseOut();

  // Whether the helper has ended (reaps it if so).
  bool Ended();
  void Signal(int signal_number);
  // Kills the process that started the helper (own_parent), and reaps it.
  void KillParent();

  // Waits until the helper ends, at most `seconds` (then kills it), reading
  // standard error and what is left on standard output. The exit status, or
  // -1 when it was killed by a signal or the time limit.
  int Finish(double seconds = 10.0);
  // Standard output as Finish() read it.
  const std::string& Out() const { return out_; }

 private:
  // Reads what is there within `milliseconds`, standard output only when
  // asked (until then the stream stays in the pipe for TakeOut()); false
  // once the pipes read have ended.
  bool Pump(int milliseconds, bool with_out);
  bool Reap(bool wait);

  pid_t pid_ = -1;
  pid_t parent_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_, err_;
  bool reaped_ = false;
  int status_ = 0;
};

// Kills `pid` if the guard still exists after `seconds`: bounds a blocking
// read from the helper's stream.
class KillAfter {
 public:
  KillAfter(pid_t pid, double seconds);
  ~KillAfter();
  KillAfter(const KillAfter&) = delete;
  KillAfter& operator=(const KillAfter&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace lumacap::test
