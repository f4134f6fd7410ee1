#include "capture/pcap_stream_writer.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <exception>

#include "capture/capture_source.h"
#include "capture/pcap_record_writer.h"
#include "core/write_target.h"

namespace lumacap {

namespace {

// Once interrupted, how long a write still waits for a pipe's reader to make
// room: one that is reading gets every datagram; one that stopped costs a
// second.
constexpr int kInterruptedWaitMs = 1000;

constexpr const char* kNotFileOrFifo = "Not a regular file or a FIFO";
constexpr const char* kTerminal = "Standard output is a terminal; redirect it to a file or a pipe";

// The largest record and the smallest, header included (a pcapng packet
// block: 32 bytes around its data, and a comment with its option header).
constexpr std::size_t kLargestRecord = 32 + CaptureSource::kMaxDatagram + 4 + kLongestComment + 4;
constexpr std::size_t kSmallestRecord = 16;
// Bytes of records waiting for their program beyond which the oldest one
// goes without it: a flood of new flows must not hold the capture's memory.
constexpr std::size_t kMostHeld = std::size_t{16} << 20;

// Keeps SIGPIPE from the calling thread while it writes to a pipe: a reader
// that went away is a write error to report, not a reason to die. A SIGPIPE
// that the writes raised is taken back before the mask is restored; one that
// was pending before is left alone.
class PipeSignalBlocked {
 public:
  explicit PipeSignalBlocked(bool active) {
    if (!active) return;
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    active_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
  }
  ~PipeSignalBlocked() {
    if (!active_) return;
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlocked(const PipeSignalBlocked&) = delete;
  PipeSignalBlocked& operator=(const PipeSignalBlocked&) = delete;

 private:
  bool active_ = false;
  bool was_pending_ = false;
  sigset_t pipe_{};
  sigset_t old_{};
};

// Opens the target of a path: a regular file (created, or emptied) or a
// FIFO. The final name is opened without following a link, in the folder
// WriteTarget checked and holds. A new file is for its owner alone, as the
// capture it will hold may be of other users' traffic; an existing one keeps
// its permissions.
FileResult OpenTarget(const std::string& path, int& fd, bool& regular) {
  WriteTarget target;
  FileResult result = target.Resolve(path);
  if (!result.ok) return result;
  int flags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  bool fifo = false;
  if (!target.exists()) {
    flags |= O_CREAT | O_EXCL | O_NONBLOCK;
  } else {
    const mode_t mode = target.status().st_mode;
    if (S_ISDIR(mode)) return ErrnoResult(EISDIR);
    if (S_ISFIFO(mode)) {
      // Waits for a reader, as writing into a pipe does; a signal ends the
      // wait with EINTR.
      fifo = true;
    } else if (!S_ISREG(mode)) {
      return {false, kNotFileOrFifo};
    } else {
      // As for a save: a file its owner made read-only stays so, also for root.
      if ((mode & 0222) == 0) return ErrnoResult(EACCES);
      // O_NONBLOCK: should a FIFO have taken the file's place meanwhile, the
      // open must not wait for a reader. Emptied only once what was opened
      // has passed the checks below.
      flags |= O_NONBLOCK;
    }
  }
  const int opened = ::openat(target.folder_fd(), target.name().c_str(), flags, 0600);
  if (opened < 0) return ErrnoResult(errno);
  struct stat st {};
  if (::fstat(opened, &st) != 0) {
    result = ErrnoResult(errno);
  } else if (fifo ? !S_ISFIFO(st.st_mode) : !S_ISREG(st.st_mode)) {
    result = S_ISDIR(st.st_mode) ? ErrnoResult(EISDIR) : FileResult{false, kNotFileOrFifo};
  } else if (target.exists()) {
    // Another user's file put there since Resolve looked.
    result = target.CheckOpened(st);
  }
  if (result.ok && !fifo) {
    const int status = ::fcntl(opened, F_GETFL);
    if (status >= 0) ::fcntl(opened, F_SETFL, status & ~O_NONBLOCK);
    if (target.exists() && ::ftruncate(opened, 0) != 0) result = ErrnoResult(errno);
  }
  if (!result.ok) {
    ::close(opened);
    return result;
  }
  fd = opened;
  regular = !fifo;
  return result;
}

}  // namespace

PcapStreamWriter::PcapStreamWriter() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PcapStreamWriter::~PcapStreamWriter() {
  Close();
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void PcapStreamWriter::Interrupt() {
  interrupted_.store(true);
  const std::uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // Already signalled.
  }
}

void PcapStreamWriter::Fail(std::string reason) {
  if (result_.ok) result_ = {false, std::move(reason)};
}

FileResult PcapStreamWriter::Open(const std::string& path, const ProgramTable* programs) {
  Close();
  int fd = -1;
  bool owns = false;
  bool regular = false;
  FileResult opened;
  if (path == "-") {
    struct stat st {};
    if (::isatty(STDOUT_FILENO)) {
      opened = {false, kTerminal};
    } else if (::fstat(STDOUT_FILENO, &st) != 0) {
      opened = ErrnoResult(errno);
    } else {
      fd = STDOUT_FILENO;
      regular = S_ISREG(st.st_mode);
    }
  } else {
    opened = OpenTarget(path, fd, regular);
    owns = opened.ok;
  }

  std::lock_guard<std::mutex> lock(mutex_);
  result_ = opened;
  if (!opened.ok) return result_;
  fd_ = fd;
  owns_fd_ = owns;
  regular_ = regular;
  try {
    pending_.reserve(kWriteAt + kLargestRecord);
    record_ends_.reserve((kWriteAt + kLargestRecord) / kSmallestRecord + 1);
    const RecordFormat format = path == "-" ? RecordFormat::Pcap : RecordFormatFor(path);
    programs_ = format == RecordFormat::Pcapng ? programs : nullptr;
    pcap_ = std::make_unique<PcapRecordWriter>(pending_, format);
    if (!pcap_->Open()) Fail(pcap_->reason());
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  if (result_.ok) {
    record_ends_.push_back(pending_.size());
    // The file header at once: a reader of a pipe starts on it.
    WritePending();
  }
  // A target that could not take even the header is closed again.
  if (!result_.ok) CloseLocked();
  return result_;
}

bool PcapStreamWriter::Append(const listview_data& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!result_.ok || pcap_ == nullptr) return false;
  if (programs_ != nullptr) {
    try {
      const std::size_t before = held_bytes_.size();
      AppendPcapngPacket(held_bytes_, record, {});
      held_.push_back(
          {held_bytes_.size() - before, record.Program(), std::chrono::steady_clock::now()});
      ReleaseHeld(false);
    } catch (const std::exception& e) {
      Fail(e.what());
    }
    return result_.ok;
  }
  if (!pcap_->Dump(record)) {
    // Out of memory inside the record: drop what of it was appended and
    // write the whole records before it.
    pending_.resize(record_ends_.back());
    WritePending();
    Fail(pcap_->reason());
    return false;
  }
  // Never grows: Open reserved room for every record a full buffer can hold.
  record_ends_.push_back(pending_.size());
  if (pending_.size() >= kWriteAt) WritePending();
  return result_.ok;
}

bool PcapStreamWriter::Flush() {
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return true;  // the writing thread reports its own failure
  ReleaseHeld(false);
  WritePending();
  return result_.ok;
}

FileResult PcapStreamWriter::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  return result_;
}

void PcapStreamWriter::CloseLocked() {
  if (fd_ >= 0) {
    ReleaseHeld(true);
    WritePending();
    // On Linux the descriptor is gone whatever close says; EINTR is no failure.
    if (owns_fd_ && ::close(fd_) != 0 && errno != EINTR) Fail(ErrnoText(errno));
  }
  fd_ = -1;
  owns_fd_ = false;
  regular_ = false;
  pcap_.reset();
  std::string().swap(pending_);
  std::vector<std::size_t>().swap(record_ends_);
  programs_ = nullptr;
  held_.clear();
  std::string().swap(held_bytes_);
  held_front_ = 0;
}

void PcapStreamWriter::ReleaseHeld(bool all) {
  if (held_.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  try {
    while (!held_.empty() && result_.ok) {
      const Held& next = held_.front();
      const bool waited = now - next.since >= ProgramTable::kLookUpWait;
      const bool crowded = held_bytes_.size() - held_front_ > kMostHeld;
      if (!all && !waited && !crowded && !programs_->Settled(next.program)) break;
      pending_.append(held_bytes_, held_front_, next.size);
      held_front_ += next.size;
      if (const auto info = programs_->Get(next.program)) {
        AddPcapngComment(pending_, next.size, info->text);
      }
      held_.pop_front();
      record_ends_.push_back(pending_.size());
      if (pending_.size() >= kWriteAt) WritePending();
    }
  } catch (const std::exception& e) {
    Fail(e.what());
  }
  if (held_.empty() || held_front_ >= held_bytes_.size() / 2) {
    held_bytes_.erase(0, held_front_);
    held_front_ = 0;
  }
  if (!result_.ok) held_.clear();
}

FileResult PcapStreamWriter::Result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return result_;
}

void PcapStreamWriter::WritePending() {
  if (fd_ < 0 || !result_.ok || pending_.empty()) {
    pending_.clear();
    record_ends_.clear();
    return;
  }
  std::size_t done = 0;
  int error = 0;
  bool interrupted_error = false;
  {
    const PipeSignalBlocked blocked(!regular_);
    while (done < pending_.size()) {
      std::size_t chunk = pending_.size() - done;
      if (!regular_) {
        // A pipe: wait for room here, where Interrupt() can end the wait,
        // and then write no more than room for one write is sure to hold,
        // so the write itself never waits.
        pollfd ready[2] = {{fd_, POLLOUT, 0}, {wake_fd_, POLLIN, 0}};
        const bool interrupted = interrupted_.load();
        if (::poll(ready, interrupted ? 1 : 2, interrupted ? kInterruptedWaitMs : -1) < 0 &&
            errno != EINTR) {
          error = errno;
          break;
        }
        if (ready[0].revents == 0) {
          if (interrupted) {
            interrupted_error = true;
            break;
          }
          continue;  // woken by Interrupt() or a signal: look again
        }
        if (chunk > PIPE_BUF) chunk = PIPE_BUF;
      }
      const ssize_t n = ::write(fd_, pending_.data() + done, chunk);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n == 0) {  // a file that takes nothing more is full
        error = ENOSPC;
        break;
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // Standard output left non-blocking by whoever set it up, and the
        // room poll() saw taken by another writer: a pipe waits above.
        if (regular_) {
          pollfd ready{fd_, POLLOUT, 0};
          ::poll(&ready, 1, -1);
        }
      } else if (errno != EINTR) {
        error = errno;
        break;
      }
    }
  }
  if (interrupted_error) {
    Fail("Interrupted before the reader took every datagram");
  } else if (error != 0) {
    // The end of the last record that reached the file whole.
    std::size_t whole = 0;
    for (const std::size_t end : record_ends_) {
      if (end > done) break;
      whole = end;
    }
    if (regular_ && done > whole) {
      const off_t at = ::lseek(fd_, 0, SEEK_CUR);
      const auto cut = static_cast<off_t>(done - whole);
      if (at >= cut && ::ftruncate(fd_, at - cut) == 0) ::lseek(fd_, at - cut, SEEK_SET);
    }
    Fail(ErrnoText(error));
  }
  pending_.clear();
  record_ends_.clear();
}

}  // namespace lumacap
