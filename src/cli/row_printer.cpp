#include "cli/row_printer.h"

#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/packet_columns.h"

namespace lumacap {

namespace {

// A buffer this full is written at once; less waits for the main thread's
// next look, so live rows still appear within a moment.
constexpr std::size_t kFlushAt = 64 * 1024;

// The most text that may wait. Beyond it the capture waits for the output,
// as a capture file read into a slow pager should: its rows would otherwise
// pile up in memory.
constexpr std::size_t kMaxPending = std::size_t{1} << 20;

}  // namespace

RowPrinter::RowPrinter(int fd) : fd_(fd) {
  // A pipe that poll() calls writable takes PIPE_BUF bytes whole without
  // waiting; so does a terminal or a socket, in practice. A regular file
  // never waits for a reader.
  struct stat st {};
  const bool file = ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode));
  chunk_ = file ? kMaxPending : PIPE_BUF;
  pending_.reserve(kFlushAt + 1024);
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

RowPrinter::~RowPrinter() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

bool RowPrinter::WaitForRoom() {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return stopped_ || error_ != 0 || pending_.size() < kMaxPending; });
  return error_ == 0;
}

void RowPrinter::Append(const listview_data& row) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ != 0) return;
  AppendColumnTexts(pending_, row);
  if (sources_ != nullptr) {
    pending_.push_back('\t');
    if (row.SourceIndex() < sources_->size()) pending_.append((*sources_)[row.SourceIndex()]);
  }
  if (programs_ != nullptr) {
    pending_.push_back('\t');
    held_.push_back(Held{pending_.size(), row.Program(), std::chrono::steady_clock::now()});
  }
  pending_.push_back('\n');
  // One wake-up per buffer taken, not one per row.
  if (pending_.size() >= kFlushAt && !woken_ && wake_fd_ >= 0) {
    woken_ = true;
    const std::uint64_t one = 1;
    if (::write(wake_fd_, &one, sizeof one) < 0) {
      // Already signalled: the counter only saturates.
    }
  }
}

void RowPrinter::ClearWake() {
  std::uint64_t count = 0;
  if (::read(wake_fd_, &count, sizeof count) < 0) {
    // Nothing was pending.
  }
}

std::size_t RowPrinter::Releasable(std::size_t& rows) const {
  rows = 0;
  if (programs_ == nullptr) return pending_.size();
  const auto now = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (const Held& held : held_) {
    if (!stopped_ && now - held.appended < ProgramTable::kLookUpWait &&
        !programs_->Settled(held.number)) {
      break;
    }
    bytes = held.end + 1;
    ++rows;
  }
  return bytes;
}

bool RowPrinter::Ready(bool everything) const {
  if (out_done_ < out_.size()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t rows;
  const std::size_t bytes = Releasable(rows);
  return error_ == 0 && (bytes >= kFlushAt || (everything && bytes != 0));
}

bool RowPrinter::Pending() const {
  if (out_done_ < out_.size()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  return error_ == 0 && !pending_.empty();
}

bool RowPrinter::Take(bool everything) {
  if (out_done_ < out_.size()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ != 0) return false;
  std::size_t rows;
  const std::size_t bytes = Releasable(rows);
  if (bytes < kFlushAt && !(everything && bytes != 0)) return false;
  out_.clear();
  out_done_ = 0;
  if (programs_ == nullptr) {
    out_.swap(pending_);
  } else {
    // The rows that may go, each with its program's text as it is now.
    std::size_t from = 0;
    for (std::size_t i = 0; i < rows; ++i) {
      const Held& held = held_[i];
      out_.append(pending_, from, held.end - from);
      if (const auto program = programs_->Get(held.number)) out_.append(program->text);
      out_.push_back('\n');
      from = held.end + 1;
    }
    pending_.erase(0, bytes);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(rows));
    for (Held& held : held_) held.end -= bytes;
  }
  woken_ = false;
  room_.notify_all();
  return true;
}

void RowPrinter::Write(bool everything) {
  while (Take(everything)) {
    pollfd output{fd_, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&output, 1, 0);
    } while (ready < 0 && errno == EINTR);
    // POLLERR, POLLHUP, POLLNVAL: the write below tells what went wrong.
    if (ready <= 0) return;
    const char* from = out_.data() + out_done_;
    const ssize_t n = ::write(fd_, from, std::min(chunk_, out_.size() - out_done_));
    if (n > 0) {
      rows_written_ += static_cast<std::uint64_t>(std::count(from, from + n, '\n'));
      out_done_ += static_cast<std::size_t>(n);
      continue;
    }
    // Interrupted by a signal: back to the caller, which looks at it.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    error_ = n < 0 ? errno : EIO;
    out_.clear();
    out_done_ = 0;
    pending_.clear();
    held_.clear();
    room_.notify_all();
    return;
  }
}

void RowPrinter::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  room_.notify_all();
}

int RowPrinter::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace lumacap
