#include "capture/cancel_or_deadline.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <initializer_list>

namespace lumacap {

namespace {

bool Readable(int fd) {
  if (fd < 0) return false;
  pollfd one{fd, POLLIN, 0};
  return ::poll(&one, 1, 0) > 0 && one.revents != 0;
}

}  // namespace

CancelOrDeadline::CancelOrDeadline(int cancel_fd, int timeout_ms)
    : cancel_fd_(cancel_fd), watched_fd_(cancel_fd) {
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  if (timer_fd_ < 0 || epoll_fd_ < 0) return;
  itimerspec when{};
  // A zero time would disarm the timer: the shortest limit is a nanosecond.
  const long ms = timeout_ms > 0 ? timeout_ms : 0;
  when.it_value.tv_sec = ms / 1000;
  when.it_value.tv_nsec = ms % 1000 * 1000000L + (ms == 0 ? 1 : 0);
  epoll_event event{};
  event.events = EPOLLIN;
  // An epoll descriptor is readable while any descriptor it holds is: both
  // are level-triggered, and the timer stays readable once it expired.
  if (::timerfd_settime(timer_fd_, 0, &when, nullptr) != 0 ||
      ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, timer_fd_, &event) != 0 ||
      (cancel_fd_ >= 0 && ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, cancel_fd_, &event) != 0)) {
    return;
  }
  watched_fd_ = epoll_fd_;
}

CancelOrDeadline::~CancelOrDeadline() {
  for (const int fd : {timer_fd_, epoll_fd_}) {
    if (fd >= 0) ::close(fd);
  }
}

bool CancelOrDeadline::Cancelled() const { return Readable(cancel_fd_); }

bool CancelOrDeadline::Expired() const { return watched_fd_ == epoll_fd_ && Readable(timer_fd_); }

}  // namespace lumacap
