#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/file_result.h"
#include "core/packet_record.h"
#include "core/program_table.h"

namespace lumacap {

class PcapRecordWriter;

// Writes records to a pcap file while they are captured (the format of
// pcap_record_writer.h, byte for byte what SaveCapture writes). Not atomic:
// the file grows as datagrams come, so a reader of a pipe sees them while
// the capture runs.
//
// The target is "-" (standard output, which must not be a terminal), a
// regular file (created for its owner alone, or emptied keeping its
// permissions), or a FIFO (Open waits for its reader). Either is found as
// WriteTarget finds a file to replace, so a link, a file or a FIFO that
// another user planted in a shared folder is refused. A folder or a device
// is refused.
//
// A target named *.pcapng gets the pcapng format (RecordFormatFor). Opened
// with a ProgramTable, each packet's comment is then its record's program:
// a record waits until its program is known, at most
// ProgramTable::kLookUpWait, and the records after it wait with it.
//
// A failed write (a full disk, an I/O error, a reader that closed its pipe)
// is reported by Append and Flush returning false and by the reason in
// Result() and Close(); the records appended after it are dropped. A regular
// file is then cut back to the end of the last record that was written
// whole, so it stays readable. A closed pipe never raises SIGPIPE.
//
// Append (the capture thread) and Flush (another thread) may run at the
// same time. A pipe or FIFO whose reader stops reading makes the writer wait
// for room; Interrupt() (from any thread, or a signal's aftermath) ends that
// wait at once.
class PcapStreamWriter {
 public:
  // Bytes are collected up to about this many before Append writes them.
  static constexpr std::size_t kWriteAt = std::size_t{1} << 18;

  PcapStreamWriter();
  ~PcapStreamWriter();
  PcapStreamWriter(const PcapStreamWriter&) = delete;
  PcapStreamWriter& operator=(const PcapStreamWriter&) = delete;

  // Opens the target and writes the file header. `programs` (pcapng only)
  // must outlive the writer.
  FileResult Open(const std::string& path, const ProgramTable* programs = nullptr);
  // Adds one record; false once writing has failed (or before Open).
  bool Append(const listview_data& record);
  // Writes what was appended; false once writing has failed. Returns at
  // once, writing nothing, while another thread is writing (which writes
  // the same bytes), so a thread that must stay responsive may call it.
  bool Flush();
  // From any thread: from now on a write waits for a pipe's reader to make
  // room for at most a second at a time, then gives up; what is left
  // unwritten is a failure ("Interrupted before the reader took every
  // datagram").
  void Interrupt();
  // Writes what is left and closes the file (never standard output itself).
  // The first failure, if any.
  FileResult Close();

  FileResult Result() const;

 private:
  // With mutex_ held.
  void WritePending();
  // Moves the held records whose program is known, or that waited long
  // enough (with `all`, every one), to the bytes to write.
  void ReleaseHeld(bool all);
  void CloseLocked();
  void Fail(std::string reason);

  // Wakes a write that waits for room in a pipe (an eventfd).
  int wake_fd_ = -1;
  std::atomic<bool> interrupted_{false};
  mutable std::mutex mutex_;
  int fd_ = -1;
  bool owns_fd_ = false;
  bool regular_ = false;
  // Bytes not yet written, and where each whole record in them ends.
  std::string pending_;
  std::vector<std::size_t> record_ends_;
  std::unique_ptr<PcapRecordWriter> pcap_;
  FileResult result_;
  // Records that wait for their program: their packet blocks without a
  // comment, from held_front_ on in held_bytes_, in order.
  struct Held {
    std::size_t size;
    std::uint32_t program;
    std::chrono::steady_clock::time_point since;
  };
  const ProgramTable* programs_ = nullptr;
  std::deque<Held> held_;
  std::string held_bytes_;
  std::size_t held_front_ = 0;
};

}  // namespace lumacap
