/*
 * Starts the capture helper under a test's control and collects what it writes. The constructor
 * builds the argument list and an environment made only of HelperStart's entries, then forks. With
 * own_parent it forks twice, and the middle process reports the helper's pid over a pipe. It keeps
 * the read ends of the helper's standard output and error. WaitForErr and Finish read those pipes
 * through Pump in short slices against a steady-clock deadline, while Reap records the exit status
 * once, so Ended, Signal and Finish can be called in any order. KillAfter runs a watchdog thread
 * that kills a process unless the guard is destroyed first.
 */
#include "helper_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace lumacap::test {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point After(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int MillisecondsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecHelper(const HelperStart& start, char* const* argv, char* const* envp,
                             int out, int err) {
  if (start.close_stdin) close(STDIN_FILENO);
  if (start.stdin_fd >= 0 && dup2(start.stdin_fd, STDIN_FILENO) < 0) _exit(126);
  // The copies dup2 makes on 0, 1 and 2 are not close-on-exec, so they survive execve while the
  // O_CLOEXEC pipe ends themselves are closed by it.
  if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
  if (start.inherited_fd >= 0) fcntl(start.inherited_fd, F_SETFD, 0);
  // The namespace is made before the switch to user 65534, which would take away the privilege
  // unsharing needs; exit codes 124 to 127 tell the failing step apart.
  if (start.own_network && unshare(CLONE_NEWNET) != 0) _exit(124);
  // Groups are cleared and the group set before setuid, since after it the process may no longer
  // change them.
  if (start.as_nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
    _exit(125);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

}  // namespace

HelperProcess::HelperProcess(const HelperStart& start) {
  std::vector<std::string> words = {start.program.empty() ? LUMACAP_CAPTURE_HELPER_PATH
                                                          : start.program};
  words.insert(words.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = start.environment;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2], report[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe");
  }
  const int out_end = start.stdout_fd >= 0 ? start.stdout_fd : out[1];
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    if (!start.own_parent) ExecHelper(start, argv.data(), envp.data(), out_end, err[1]);
    // With own_parent this middle process forks the helper and stays its parent, pausing until
    // KillParent kills it.
    const pid_t helper = fork();
    if (helper == 0) ExecHelper(start, argv.data(), envp.data(), out_end, err[1]);
    // Only the helper writes to the pipes, so they end with it.
    close(out[1]);
    close(err[1]);
    if (start.stdout_fd >= 0) close(start.stdout_fd);
    // The test only knows the middle process's pid, so the helper's pid reaches it over the report
    // pipe.
    if (write(report[1], &helper, sizeof helper) != sizeof helper) _exit(1);
    for (;;) pause();
  }
  close(out[1]);
  close(err[1]);
  close(report[1]);
  pid_ = child;
  if (start.own_parent) {
    parent_ = child;
    pid_ = -1;
    pollfd ready{report[0], POLLIN, 0};
    // Waits at most 10 s; if nothing arrives or the read is short, pid_ stays -1 and the
    // constructor throws.
    if (poll(&ready, 1, 10000) == 1 && read(report[0], &pid_, sizeof pid_) != sizeof pid_) {
      pid_ = -1;
    }
  }
  close(report[0]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (pid_ <= 0) throw std::runtime_error("the helper did not start");
}

HelperProcess::~HelperProcess() {
  // The helper is killed and reaped before its middle process is killed.
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Reap(true);
  }
  if (parent_ > 0) KillParent();
  CloseOut();
  if (err_fd_ >= 0) close(err_fd_);
}

bool HelperProcess::Pump(int milliseconds, bool with_out) {
  int* fds[2] = {with_out ? &out_fd_ : nullptr, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  return PumpInto(milliseconds, fds, sinks);
}

bool HelperProcess::WaitForErr(std::string_view text, double seconds) {
  const Clock::time_point end = After(seconds);
  while (err_.find(text) == std::string::npos) {
    const int left = MillisecondsLeft(end);
    // Pumps in slices of at most 50 ms so the deadline is re-checked; with 30 ms left it pumps for
    // 30.
    if (left == 0 || !Pump(left < 50 ? left : 50, false)) return false;
  }
  return true;
}

std::vector<std::string> HelperProcess::ErrLines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits at each newline, keeping a last line without one, so "a\nb" and "a\nb\n" both give two
  // lines.
  for (std::size_t end; (end = err_.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(err_.substr(start, end - start));
  }
  if (start < err_.size()) lines.push_back(err_.substr(start));
  return lines;
}

int HelperProcess::TakeOut() {
  const int fd = out_fd_;
  out_fd_ = -1;
  return fd;
}

void HelperProcess::CloseOut() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

bool HelperProcess::Reap(bool wait) {
  if (reaped_) return true;
  pid_t done;
  while ((done = waitpid(pid_, &status_, wait ? 0 : WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done == pid_) reaped_ = true;
  // With own_parent, waitpid fails until the middle process is gone and the subreaper test
  // inherits the helper; a failure marks the status as lost.
  if (done < 0) {
    // Not our child (any more): its exit status is lost.
    reaped_ = true;
    status_ = -1;
  }
  return reaped_;
}

bool HelperProcess::Ended() { return Reap(false); }

void HelperProcess::Signal(int signal_number) {
  // Nothing is sent once reaped, since the pid may then name another process.
  if (!reaped_) kill(pid_, signal_number);
}

void HelperProcess::KillParent() {
  if (parent_ <= 0) return;
  kill(parent_, SIGKILL);
  int status = 0;
  while (waitpid(parent_, &status, 0) < 0 && errno == EINTR) {
  }
  parent_ = -1;
}

int HelperProcess::Finish(double seconds) {
  const Clock::time_point end = After(seconds);
  bool timed_out = false;
  // Loops until the helper is reaped and both pipes have ended, so nothing written before its exit
  // is missed.
  while (!Reap(false) || out_fd_ >= 0 || err_fd_ >= 0) {
    const int left = MillisecondsLeft(end);
    if (left == 0) {
      timed_out = true;
      kill(pid_, SIGKILL);
      Reap(true);
      // After the kill, whatever the pipes still hold is read without waiting.
      while (Pump(0, true)) {
      }
      break;
    }
    // Both pipes ended: only the exit is still to come.
    if (!Pump(left < 20 ? left : 20, true) && !reaped_) {
      // Keeps the loop from spinning while waitpid still reports the helper running.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (timed_out || !WIFEXITED(status_)) return -1;
  return WEXITSTATUS(status_);
}

struct KillAfter::State {
  std::mutex mutex;
  std::condition_variable done;
  bool cancelled = false;
  std::thread thread;
};

KillAfter::KillAfter(pid_t pid, double seconds) : state_(std::make_unique<State>()) {
  State* state = state_.get();
  state->thread = std::thread([state, pid, end = After(seconds)] {
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate is checked under the mutex: a cancel before the deadline always prevents the
    // kill.
    if (!state->done.wait_until(lock, end, [state] { return state->cancelled; })) {
      kill(pid, SIGKILL);
    }
  });
}

KillAfter::~KillAfter() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cancelled = true;
  }
  state_->done.notify_all();
  // Joined before state_ is freed, because the thread holds a raw pointer to it.
  state_->thread.join();
}

}  // namespace lumacap::test
