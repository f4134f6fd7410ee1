#pragma once

#include <mutex>
#include <string>

#include "core/packet_record.h"

namespace lumacap {

// Prints stored rows as the six list columns separated by tabs, one line per
// row, through one large buffer: a write per row would cost more than the
// whole pipeline. The capture thread appends, the main thread flushes when
// the capture is quiet, so live rows still appear within a moment.
class RowPrinter {
 public:
  explicit RowPrinter(int fd);

  // Appends one row; true when the buffer is full enough to be flushed.
  bool Append(const listview_data& row);

  // Writes what is buffered. False once a write has failed; from then on
  // rows are dropped, and Error() tells why.
  bool Flush();

  int Error() const;

 private:
  bool FlushLocked();

  mutable std::mutex mutex_;
  int fd_;
  int error_ = 0;
  std::string buffer_;
};

}  // namespace lumacap
