#pragma once

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

namespace lumacap {

// A stdio stream over a pipe, FIFO or terminal whose reads another thread can
// end at once. libpcap reads capture files through a FILE*, and a read() on a
// pipe that nobody writes to would otherwise block a Stop for good.
//
// Reads wait in poll() for the data, for Wake(), and, when a side channel is
// given, for lines on it (the capture helper's status lines), which go to the
// side channel's handler on the reading thread. After Wake() every read
// reports the end of the stream.
class InterruptibleStream {
 public:
  // Reads the side channel when it is readable; false once it reached its
  // end (then it is no longer watched).
  using SideHandler = std::function<bool(int fd)>;

  // Takes ownership of data_fd (and side_fd when it is not -1, which is made
  // non-blocking).
  InterruptibleStream(int data_fd, int side_fd = -1, SideHandler on_side_readable = {});
  ~InterruptibleStream();
  InterruptibleStream(const InterruptibleStream&) = delete;
  InterruptibleStream& operator=(const InterruptibleStream&) = delete;

  // The stream to hand to libpcap; nothing when it could not be made (errno
  // says why). The caller closes it with fclose(), which leaves the
  // descriptors to this object.
  std::FILE* OpenFile();

  // Reads what the data descriptor has, up to `size` bytes, waiting for some
  // as a read through OpenFile() does: 0 at its end or after Wake(), -1 on
  // an error. For a reader that takes the stream without stdio.
  ssize_t Read(char* buffer, std::size_t size) { return ReadSome(buffer, size); }

  // Ends a read in progress and every later one. Any thread may call it.
  void Wake();
  bool Woken() const { return woken_.load(std::memory_order_acquire); }

  // Waits until the side channel reaches its end or timeout_ms passes, also
  // after Wake(); data that arrives meanwhile is read and dropped, so a writer
  // blocked on a full pipe can finish.
  void DrainUntilSideEnds(int timeout_ms);

  // While `fd` is readable, reads end as after Wake(): a set-up that waits
  // for a capture file's header can be abandoned through a descriptor the
  // stream does not own. With `timeout_ms` (not -1) they also end so once
  // that long has passed, and Expired() says so: a header that never comes
  // is given up in time. -1 stops watching it (and the limit); the owner of
  // `fd` must do so before closing it. `fd` may be -1 with a limit.
  void WatchCancel(int fd, int timeout_ms = -1);
  bool Expired() const { return expired_; }

  // Whether the data descriptor reached its end (the writer closed it).
  bool DataEnded() const { return data_ended_; }

  // Runs on the reading thread whenever a read finds no data and is about to
  // wait for some: the reader's last chance to finish what it has before it
  // sleeps.
  void SetBeforeWait(std::function<void()> before_wait) { before_wait_ = std::move(before_wait); }
  // Bytes the writer had put in the pipe beyond what the last read took: how
  // far the reader is behind (0 where the descriptor cannot tell).
  std::size_t Waiting() const { return waiting_; }
  // How many reads have returned data: Waiting() is new when this is.
  std::uint64_t Reads() const { return reads_; }
  // What one read takes at most.
  static constexpr std::size_t kBufferBytes = 256 * 1024;

 private:
  static ssize_t ReadCookie(void* cookie, char* buffer, std::size_t size);
  static int CloseCookie(void* cookie);
  ssize_t ReadSome(char* buffer, std::size_t size);
  void ServeSide();

  // Waits until a descriptor is ready; false on a failed poll().
  bool Poll(pollfd (&fds)[4]);

  int data_fd_;
  int side_fd_;
  int wake_fd_ = -1;
  int cancel_fd_ = -1;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool expired_ = false;
  SideHandler on_side_readable_;
  bool side_ended_ = false;
  std::atomic<bool> woken_{false};
  bool data_ended_ = false;
  std::function<void()> before_wait_;
  std::size_t waiting_ = 0;
  std::uint64_t reads_ = 0;
  // The FILE's buffer; outlives it, since the stream is closed first.
  std::unique_ptr<char[]> buffer_;
};

}  // namespace lumacap
