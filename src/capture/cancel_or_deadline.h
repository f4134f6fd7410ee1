#pragma once

namespace lumacap {

// One descriptor that becomes readable when a cancel descriptor does, or
// when a time limit has passed: for a wait that watches a single cancel
// descriptor (InterruptibleStream::WatchCancel) but must also end in time.
// Afterwards Cancelled() and Expired() tell which it was.
class CancelOrDeadline {
 public:
  // `cancel_fd` -1: only the limit. Not owned; it must outlive this.
  CancelOrDeadline(int cancel_fd, int timeout_ms);
  ~CancelOrDeadline();
  CancelOrDeadline(const CancelOrDeadline&) = delete;
  CancelOrDeadline& operator=(const CancelOrDeadline&) = delete;

  // The descriptor to watch. Where the kernel could not make the timer it
  // is the cancel descriptor alone: the wait keeps its cancel, without a
  // limit.
  int Fd() const { return watched_fd_; }
  bool Cancelled() const;
  bool Expired() const;

 private:
  int cancel_fd_;
  int timer_fd_ = -1;
  int epoll_fd_ = -1;
  int watched_fd_;
};

}  // namespace lumacap
