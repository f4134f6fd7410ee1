/*
 * Runs a program in a forked child whose standard output and error go into two pipes, then reads
 * those pipes into strings by polling. Pump reads once through PumpInto, WaitFor repeats it until
 * a text appears or time runs out, and Finish pumps until both pipes end or the deadline passes,
 * then reaps the child. The destructor kills and reaps a child that Finish never reaped.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace lumacap::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends out of the executed program; dup2 clears that flag on its
  // copies, so only the standard output and error survive execv.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // argv[0] is used as the path itself, with no search of PATH; if execv fails, the child exits
    // with 127.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent closes its write ends so that a read sees the end once the child and its
  // descendants close theirs.
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
}

ChildProcess::~ChildProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

void ChildProcess::Signal(int signal_number) {
  if (!reaped_) kill(pid_, signal_number);
}

bool PumpInto(int milliseconds, int* fds[2], std::string* sinks[2]) {
  pollfd polled[2];
  for (int i = 0; i < 2; ++i) polled[i] = {fds[i] != nullptr ? *fds[i] : -1, POLLIN, 0};
  if (polled[0].fd < 0 && polled[1].fd < 0) return false;
  // A poll interrupted by a signal returns true so the caller tries again; any other poll error
  // ends pumping as if both streams were done.
  if (poll(polled, 2, milliseconds) < 0) return errno == EINTR;
  for (int i = 0; i < 2; ++i) {
    if (polled[i].fd < 0 || polled[i].revents == 0) continue;
    char buffer[65536];
    const ssize_t n = read(polled[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      sinks[i]->append(buffer, static_cast<std::size_t>(n));
    } else {
      // A read of 0 at the end, or a failed read, closes the descriptor and marks it -1, so the
      // next poll passes it over.
      close(*fds[i]);
      *fds[i] = -1;
    }
  }
  return (fds[0] != nullptr && *fds[0] >= 0) || (fds[1] != nullptr && *fds[1] >= 0);
}

bool ChildProcess::Pump(int milliseconds) {
  int* fds[2] = {&out_fd_, &err_fd_};
  std::string* sinks[2] = {&out_, &err_};
  return PumpInto(milliseconds, fds, sinks);
}

bool ChildProcess::WaitFor(const std::string& stream, const std::string& text, double seconds) {
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  const std::string& sink = stream == "out" ? out_ : err_;
  // Also returns false when both streams end before the text appears.
  while (sink.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= end || !Pump(10)) return false;
  }
  return true;
}

bool ChildProcess::WaitForErr(const std::string& text, double seconds) {
  return WaitFor("err", text, seconds);
}

bool ChildProcess::WaitForOut(const std::string& text, double seconds) {
  return WaitFor("out", text, seconds);
}

ChildProcess::Result ChildProcess::Finish(double seconds) {
  Result result;
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // Each Pump waits at most the time left: with 0.5 seconds, the first poll waits up to about
    // 500 ms.
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
      break;
    }
    if (!Pump(static_cast<int>(left.count()))) break;
  }
  waitpid(pid_, &status_, 0);
  reaped_ = true;
  result.out = std::move(out_);
  result.err = std::move(err_);
  // exit_code stays -1 after a timeout or when a signal ended the child.
  if (!result.timed_out && WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
  return result;
}

ChildProcess::Result Run(const std::vector<std::string>& argv, double seconds) {
  ChildProcess child(argv);
  return child.Finish(seconds);
}

}  // namespace lumacap::test
