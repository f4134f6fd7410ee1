#include "capture/interruptible_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace lumacap {

namespace {

void MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

InterruptibleStream::InterruptibleStream(int data_fd, int side_fd, SideHandler on_side_readable)
    : data_fd_(data_fd), side_fd_(side_fd), on_side_readable_(std::move(on_side_readable)) {
  // The data descriptor may be shared (standard input): its flags stay as
  // they are, and it is read only once poll() says a read will not block.
  if (side_fd_ >= 0) MakeNonBlocking(side_fd_);
  side_ended_ = side_fd_ < 0 || !on_side_readable_;
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

InterruptibleStream::~InterruptibleStream() {
  for (const int fd : {data_fd_, side_fd_, wake_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

std::FILE* InterruptibleStream::OpenFile() {
  if (wake_fd_ < 0) return nullptr;  // errno from eventfd()
  cookie_io_functions_t functions{};
  functions.read = &InterruptibleStream::ReadCookie;
  functions.close = &InterruptibleStream::CloseCookie;
  std::FILE* file = ::fopencookie(this, "r", functions);
  // stdio's default buffer of a few KiB would cost a poll() and a read() for
  // every few datagrams of a fast stream.
  if (file != nullptr) {
    buffer_ = std::make_unique<char[]>(kBufferBytes);
    std::setvbuf(file, buffer_.get(), _IOFBF, kBufferBytes);
  }
  return file;
}

void InterruptibleStream::Wake() {
  woken_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // The counter stays readable, so every later poll returns at once too.
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // Only a full counter fails, and that is readable already.
  }
}

ssize_t InterruptibleStream::ReadCookie(void* cookie, char* buffer, std::size_t size) {
  return static_cast<InterruptibleStream*>(cookie)->ReadSome(buffer, size);
}

int InterruptibleStream::CloseCookie(void*) { return 0; }

void InterruptibleStream::ServeSide() {
  if (!on_side_readable_(side_fd_)) side_ended_ = true;
}

ssize_t InterruptibleStream::ReadSome(char* buffer, std::size_t size) {
  for (;;) {
    // Stopping wins over data that is waiting: a Stop must not wait for a
    // fast writer to pause.
    if (Woken()) return 0;
    pollfd fds[4] = {
        {data_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {-1, POLLIN, 0}, {cancel_fd_, POLLIN, 0}};
    if (!side_ended_) fds[2].fd = side_fd_;
    if (!Poll(fds)) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (fds[3].revents != 0 || expired_) Wake();
    if (fds[1].revents != 0 || fds[3].revents != 0 || expired_) return 0;
    if (fds[2].revents != 0) ServeSide();
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(data_fd_, buffer, size);
    if (n > 0) {
      int left = 0;
      waiting_ =
          ::ioctl(data_fd_, FIONREAD, &left) == 0 && left > 0 ? static_cast<std::size_t>(left) : 0;
      ++reads_;
      return n;
    }
    if (n == 0) {
      data_ended_ = true;
      return 0;
    }
    if (errno == EAGAIN || errno == EINTR) continue;
    return -1;
  }
}

void InterruptibleStream::WatchCancel(int fd, int timeout_ms) {
  cancel_fd_ = fd;
  deadline_ = timeout_ms >= 0
                  ? std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms)
                  : std::chrono::steady_clock::time_point::max();
}

bool InterruptibleStream::Poll(pollfd (&fds)[4]) {
  if (before_wait_) {
    // Nothing there yet: the reader finishes its work before it sleeps.
    const int ready = ::poll(fds, 4, 0);
    if (ready != 0) return ready > 0;
    waiting_ = 0;
    before_wait_();
  }
  int timeout_ms = -1;
  if (deadline_ != std::chrono::steady_clock::time_point::max()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    timeout_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
  }
  const int ready = ::poll(fds, 4, timeout_ms);
  if (ready == 0) expired_ = true;
  return ready >= 0;
}

void InterruptibleStream::DrainUntilSideEnds(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  char scratch[64 * 1024];
  while (!side_ended_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    pollfd fds[2] = {{data_ended_ ? -1 : data_fd_, POLLIN, 0}, {side_fd_, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left)) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) ServeSide();
    if (fds[0].revents != 0) {
      const ssize_t n = ::read(data_fd_, scratch, sizeof scratch);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) data_ended_ = true;
    }
  }
}

}  // namespace lumacap
