#include "capture_helper/pcap_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "capture_helper/live_handle.h"
#include "capture_helper/setup_failure.h"
#include "capture_helper/status_line.h"
#include "capture_helper/stop_signals.h"

namespace lumacap::helper {

namespace {

constexpr std::size_t kOutputBuffer = 256 * 1024;
constexpr int kPipeBytes = 1024 * 1024;
constexpr auto kDropCheckInterval = std::chrono::milliseconds(250);
// Frames wait at most this long in our buffer before they leave: under a
// flood the parent is woken once per this time, not once per read from the
// kernel, and a wake-up costs far more than the frames it brings.
constexpr auto kFlushEvery = std::chrono::milliseconds(10);
// The buffer time-out with a margin for the kernel's timer.
constexpr auto kDrainTime = std::chrono::milliseconds(kTimeoutMs + 50);

// The frames' records wait here until they leave.
std::uint8_t frame_buffer[kOutputBuffer];

// A frame's record header in the pcap format: 32-bit seconds and
// microseconds (or nanoseconds, as the handle's precision has it), captured
// and original length, in this machine's byte order as the file header says.
struct RecordHeader {
  std::uint32_t seconds;
  std::uint32_t fraction;
  std::uint32_t captured;
  std::uint32_t length;
};
static_assert(sizeof(RecordHeader) == 16);

// The stream after libpcap's file header: frames are written into our own
// buffer and leave in one write() when it is full or at a flush, instead of
// two buffered stdio calls per frame with a lock each (the helper's largest
// cost under a flood).
struct Stream {
  pcap_t* handle;
  pcap_dumper_t* dumper;
  int write_error = 0;  // errno of the first failed write; 0: none
  std::size_t buffered = 0;

  void Append(const pcap_pkthdr* header, const u_char* bytes) {
    if (write_error != 0) return;
    const RecordHeader record{static_cast<std::uint32_t>(header->ts.tv_sec),
                              static_cast<std::uint32_t>(header->ts.tv_usec), header->caplen,
                              header->len};
    const std::size_t size = sizeof record + header->caplen;
    if (size > sizeof frame_buffer - buffered) Flush();
    if (write_error != 0) return;
    if (size > sizeof frame_buffer) {  // larger than any snapshot length we open with
      WriteAll(reinterpret_cast<const std::uint8_t*>(&record), sizeof record);
      WriteAll(bytes, header->caplen);
      return;
    }
    std::memcpy(frame_buffer + buffered, &record, sizeof record);
    std::memcpy(frame_buffer + buffered + sizeof record, bytes, header->caplen);
    buffered += size;
  }

  void Flush() {
    if (write_error != 0) return;
    // libpcap's file header first, the first time; afterwards its buffer is empty.
    errno = 0;
    if (pcap_dump_flush(dumper) != 0) {
      write_error = errno != 0 ? errno : EIO;
      return;
    }
    WriteAll(frame_buffer, buffered);
    buffered = 0;
  }

 private:
  void WriteAll(const std::uint8_t* at, std::size_t size) {
    while (size > 0 && write_error == 0) {
      const ssize_t n = ::write(STDOUT_FILENO, at, size);
      if (n > 0) {
        at += n;
        size -= static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        write_error = n < 0 ? errno : EIO;
      }
    }
  }
};

void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  auto* stream = reinterpret_cast<Stream*>(user);
  stream->Append(header, bytes);
  if (stream->write_error != 0) pcap_breakloop(stream->handle);
}

// The kernel's drops since activation, reported whenever they changed.
class DropReport {
 public:
  explicit DropReport(pcap_t* handle) : handle_(handle) {}

  void Check() {
    const auto now = std::chrono::steady_clock::now();
    if (now - checked_ < kDropCheckInterval) return;
    checked_ = now;
    const std::uint64_t dropped = Query();
    if (dropped == reported_) return;
    reported_ = dropped;
    ReportDropped(dropped);
  }

  void Final() { ReportDropped(Query()); }

 private:
  std::uint64_t Query() {
    pcap_stat stats{};
    // libpcap keeps the totals since activation; a failed query keeps the last.
    if (pcap_stats(handle_, &stats) == 0) {
      last_ = std::uint64_t{stats.ps_drop} + std::uint64_t{stats.ps_ifdrop};
    }
    return last_;
  }

  pcap_t* handle_;
  std::chrono::steady_clock::time_point checked_ = std::chrono::steady_clock::now();
  std::uint64_t last_ = 0;
  std::uint64_t reported_ = 0;
};

// Whether `fd` becomes readable within `limit`; a signal ends the wait early.
bool WaitReadable(int fd, std::chrono::steady_clock::duration limit) {
  pollfd ready{fd, POLLIN, 0};
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
  return ::poll(&ready, 1, static_cast<int>(ms)) > 0;
}

// After a stop: the kernel hands over a block of frames when it is full or,
// at the latest, one buffer time-out after its first frame, so frames
// captured just before the stop are still to come. Read them without
// blocking: a block with no frame is never handed over.
void Drain(Stream& stream) {
  char errbuf[PCAP_ERRBUF_SIZE];
  if (pcap_setnonblock(stream.handle, 1, errbuf) != 0) return;
  const auto end = std::chrono::steady_clock::now() + kDrainTime;
  // One read after the time is up, however late we got to it.
  for (bool last = false; !last && stream.write_error == 0;) {
    last = std::chrono::steady_clock::now() >= end;
    const int n = pcap_dispatch(stream.handle, -1, OnFrame, reinterpret_cast<u_char*>(&stream));
    // A break still pending from the stop signal ends one read, not the drain.
    if (n < 0 && n != PCAP_ERROR_BREAK) return;
    if (n <= 0 && !last) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

void PrepareStandardOutput() {
  struct stat info {};
  if (fstat(STDOUT_FILENO, &info) == 0 && S_ISFIFO(info.st_mode)) {
    // Room for bursts while the parent is busy; the system may refuse.
    fcntl(STDOUT_FILENO, F_SETPIPE_SZ, kPipeBytes);
  }
}

int StreamCapture(pcap_t* handle, std::string_view interface) {
  errno = 0;
  pcap_dumper_t* dumper = pcap_dump_fopen(handle, stdout);
  if (dumper == nullptr) {
    const SetupFailure failure =
        Failure("pcap_dump_fopen()", CodeAfter(PCAP_ERROR), pcap_geterr(handle));
    ReportError(failure.code, failure.text);
    return 1;
  }
  ReportOpened(interface);
  Stream stream{handle, dumper};
  // The file header now: the parent opens its reader on it.
  stream.Flush();

  DropReport drops(handle);
  std::string read_failure;
  const int fd = pcap_get_selectable_fd(handle);
  auto flushed_at = std::chrono::steady_clock::now();
  bool unflushed = false;
  const auto flush = [&] {
    stream.Flush();
    unflushed = false;
    flushed_at = std::chrono::steady_clock::now();
  };
  while (stream.write_error == 0 && !StopRequested()) {
    if (unflushed) {
      // Frames wait: more are read only if they come before it is time for
      // these to leave.
      const auto left = kFlushEvery - (std::chrono::steady_clock::now() - flushed_at);
      if (left <= left.zero() || fd < 0 || !WaitReadable(fd, left)) {
        flush();
        continue;
      }
    }
    const int n = pcap_dispatch(handle, -1, OnFrame, reinterpret_cast<u_char*>(&stream));
    if (n > 0) unflushed = true;
    // A batch after a quiet spell leaves at once; under a flood, once per
    // kFlushEvery. No datagram waits longer than the buffer time-out and
    // that before the parent can read it.
    if (unflushed && std::chrono::steady_clock::now() - flushed_at >= kFlushEvery) flush();
    if (n == PCAP_ERROR_BREAK) break;
    if (n < 0) {
      read_failure = std::string("pcap_dispatch() ERROR: ") + pcap_geterr(handle);
      break;
    }
    drops.Check();
  }
  if (DrainRequested() && stream.write_error == 0 && read_failure.empty()) Drain(stream);
  stream.Flush();
  drops.Final();
  const int write_error = stream.write_error;
  // Closes standard output too; what could not be written is lost anyway.
  pcap_dump_close(dumper);

  if (!read_failure.empty()) {
    ReportFailed(read_failure);
    return 1;
  }
  // The reader closed the pipe: the way a parent that has enough says so.
  if (write_error != 0 && write_error != EPIPE) {
    ReportFailed("write() ERROR: " + ErrnoText(write_error));
    return 1;
  }
  return 0;
}

}  // namespace lumacap::helper
