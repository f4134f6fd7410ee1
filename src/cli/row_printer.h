#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/packet_record.h"
#include "core/program_table.h"

namespace lumacap {

// Prints stored rows as the six list columns separated by tabs, one line per
// row, through one large buffer: a write per row would cost more than the
// whole pipeline.
//
// The capture thread appends; only the main thread writes, and only as much
// as the output takes at once (it waits for room with poll(), beside the
// other things it watches), so that a reader that stops reading never stops
// the program from ending. The capture thread waits only while much more
// text is waiting than a reader keeping up would leave, and only until the
// main thread made room or called Stop().
class RowPrinter {
 public:
  explicit RowPrinter(int fd);
  ~RowPrinter();
  RowPrinter(const RowPrinter&) = delete;
  RowPrinter& operator=(const RowPrinter&) = delete;

  // Capture thread: waits while too much text waits to be written, until
  // the main thread made room or called Stop(). False once writing has
  // failed.
  bool WaitForRoom();
  // Capture thread: adds one row; dropped once writing has failed.
  void Append(const listview_data& row);

  // Before the first row: each row ends in one more column, its program in
  // `programs`. A row waits until its program is known, at most
  // ProgramTable::kLookUpWait (the look-up runs beside the capture), or
  // until Stop().
  void SetPrograms(const ProgramTable* programs) { programs_ = programs; }
  // Before the first row: each row has one more column before the
  // program's, its capture source's name in `sources` (by its SourceIndex),
  // which outlives the printer.
  void SetSources(const std::vector<std::string>* sources) { sources_ = sources; }

  // Main thread. The output descriptor, and one that becomes readable when
  // a full buffer waits to be written (-1 when none could be made: look
  // again after a while).
  int fd() const { return fd_; }
  int wake_fd() const { return wake_fd_; }
  // Call when wake_fd() was readable.
  void ClearWake();

  // Whether there is text to write now: a full buffer, or with `everything`
  // whatever is waiting.
  bool Ready(bool everything) const;

  // Writes as much as the output takes without waiting; `everything` as for
  // Ready(). Call it when poll() says the output is writable.
  void Write(bool everything);

  // From now on the capture thread no longer waits for room.
  void Stop();

  // Whether text is still waiting to be written.
  bool Pending() const;

  // The errno of the write that failed, or 0.
  int Error() const;

  // Rows written out in full.
  std::uint64_t RowsWritten() const { return rows_written_; }

 private:
  // Takes what waits into the text being written once that is done; false
  // when there is nothing to write.
  bool Take(bool everything);
  // Under mutex_: how many bytes of pending_ may be written now (rows whose
  // program is not waited for), and how many rows that is.
  std::size_t Releasable(std::size_t& rows) const;
  // A row whose program column is filled in when it is taken.
  struct Held {
    std::size_t end;  // where its program goes in pending_: before its line end
    std::uint32_t number;
    std::chrono::steady_clock::time_point appended;
  };

  mutable std::mutex mutex_;
  std::condition_variable room_;
  int fd_;
  std::size_t chunk_;  // the most one write() hands over
  int wake_fd_ = -1;
  int error_ = 0;
  bool stopped_ = false;
  bool woken_ = false;   // the wake descriptor was signalled and not yet cleared
  std::string pending_;  // appended by the capture thread
  const ProgramTable* programs_ = nullptr;
  const std::vector<std::string>* sources_ = nullptr;
  std::deque<Held> held_;  // pending_'s rows, in order, with programs_ only
  // Main thread only: the text being written and how much of it is done.
  std::string out_;
  std::size_t out_done_ = 0;
  std::uint64_t rows_written_ = 0;
};

}  // namespace lumacap
