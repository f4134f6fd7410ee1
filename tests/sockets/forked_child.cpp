/*
 * Runs a function in a forked child and returns its string result to the parent through a pipe.
 * Any std::exception it throws becomes the text "error: " plus the message. A second pipe holds
 * the child blocked in read until the destructor closes the parent's end. The destructor then
 * reaps the child, waiting at most about five seconds before killing it.
 */
#include "forked_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <stdexcept>

namespace lumacap::test {

namespace {

constexpr int kWaitMs = 5000;

void WriteAll(int fd, const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    // EINTR is retried. Any other error, or a zero write, abandons the rest of the text without a
    // report.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

ForkedChild::ForkedChild(const std::function<std::string()>& body) {
  int report[2], release[2];
  // O_CLOEXEC keeps these descriptors out of any program that either process later executes.
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    throw std::runtime_error("pipe");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(report[0]);
    ::close(release[1]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("error: ") + e.what();
    }
    WriteAll(report[1], text);
    ::close(report[1]);
    // Stays until the parent closes its end (or ends).
    char byte;
    // read returns 0 once the parent closes release[1] or exits. Only EINTR repeats the read.
    while (::read(release[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  report_fd_ = report[0];
  release_fd_ = release[1];
  if (pid_ < 0) throw std::runtime_error("fork");
}

const std::string& ForkedChild::Report() {
  // The result is cached, so later calls return the same text without reading again.
  if (reported_) return report_;
  reported_ = true;
  // The child closes its end once it has written everything.
  for (;;) {
    pollfd ready{report_fd_, POLLIN, 0};
    // A timeout after kWaitMs, or a poll error, stops reading. report_ keeps whatever text has
    // arrived.
    if (::poll(&ready, 1, kWaitMs) <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(report_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    report_.append(buffer, static_cast<std::size_t>(n));
  }
  return report_;
}

ForkedChild::~ForkedChild() {
  ::close(report_fd_);
  ::close(release_fd_);
  if (pid_ <= 0) return;
  // Closing release_fd_ above lets the child leave its read. This loop polls every 10 ms for about
  // kWaitMs before falling back to SIGKILL.
  for (int waited = 0; waited < kWaitMs; waited += 10) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    ::usleep(10 * 1000);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace lumacap::test
