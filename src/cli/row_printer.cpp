#include "cli/row_printer.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace lumacap {

namespace {
constexpr std::size_t kFlushAt = 64 * 1024;
}  // namespace

RowPrinter::RowPrinter(int fd) : fd_(fd) { buffer_.reserve(kFlushAt + 1024); }

bool RowPrinter::Append(const listview_data& row) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (error_ != 0) return false;
  char length[16];
  const auto digits = std::to_chars(length, length + sizeof length, row.Length());
  buffer_.append(row.TimeStamp()).push_back('\t');
  buffer_.append(row.Source()).push_back('\t');
  buffer_.append(row.Destination()).push_back('\t');
  buffer_.append(length, digits.ptr).push_back('\t');
  buffer_.append(row.Protocol()).push_back('\t');
  buffer_.append(row.Info()).push_back('\n');
  return buffer_.size() >= kFlushAt;
}

bool RowPrinter::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  return FlushLocked();
}

bool RowPrinter::FlushLocked() {
  std::size_t done = 0;
  while (error_ == 0 && done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      error_ = n < 0 ? errno : EIO;
    }
  }
  buffer_.clear();
  return error_ == 0;
}

int RowPrinter::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

}  // namespace lumacap
