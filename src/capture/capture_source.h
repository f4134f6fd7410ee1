#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/remote_command.h"
#include "capture/remote_target.h"
#include "capture/setup_error.h"
#include "core/capture_time.h"
#include "core/packet_pipeline.h"

namespace lumacap {

class CaptureHelperProcess;
class HelperStreamReader;
class InterruptibleStream;
class PcapngComments;

// A libpcap handle reading a capture file, or the pcap stream of the capture
// helper for a live capture, that delivers each frame's IPv4 or IPv6 datagram
// with its captured length, time stamp and the version its link header
// declares. Used by one thread at a time, except
// BreakLoop() and KernelDropped(), which any thread may call.
class CaptureSource {
 public:
  // Bytes of one datagram that we keep; longer ones are cut here.
  static constexpr std::size_t kMaxDatagram = 8192;
  // libpcap's buffer time-out: how long a quiet capture waits before a read
  // returns, and so how long a datagram may wait before it is processed.
  static constexpr int kTimeoutMs = 100;
  // Kernel buffer for bursts while the pipeline is busy.
  static constexpr int kBufferBytes = 32 * 1024 * 1024;

  // Receives one datagram: its bytes from the IP header on, how many of
  // them were captured (at most kMaxDatagram), when it was seen, and the
  // version the link header declares (which the datagram may contradict).
  using Sink = void (*)(void* user, const std::uint8_t* datagram, std::size_t captured,
                        CaptureTime when, IpVersion link);

  enum class ReadStatus {
    Frames,       // zero or more frames were read (zero: a live time-out)
    End,          // the capture file has no more frames
    Interrupted,  // BreakLoop() ended the read
    Error,        // reading failed; LastError() says why
  };

  // Starts the capture helper on the interface (empty: the host's default
  // interface) for a live capture of IPv4 and IPv6 traffic, of it only what the
  // capture filter expression selects (empty: everything). Nothing on
  // failure, with `error` set.
  //
  // Both openings may wait (for the helper, a FIFO's writer, the filter
  // compiler): once `cancel_fd` (not -1) is readable they give up at once
  // and fail with ECANCELED.
  static std::unique_ptr<CaptureSource> OpenLive(const std::string& interface, SetupError& error,
                                                 const std::string& filter = {},
                                                 int cancel_fd = -1);
  // A live capture on another host over ssh (CaptureHelperProcess::
  // StartRemote): its stream read as the local helper's is, and its rows
  // named after the host and interface ("web1:eth0"). A configured remote
  // command's stream is filtered here with the capture filter alone.
  // Failures and cancelling as OpenLive.
  static std::unique_ptr<CaptureSource> OpenRemote(const RemoteTarget& target,
                                                   const RemoteOptions& options, SetupError& error,
                                                   const std::string& filter = {},
                                                   int cancel_fd = -1);
  // Opens a capture file (pcap or pcapng; "-" reads standard input). A pipe
  // or FIFO is read so that BreakLoop() ends a wait for data at once. A
  // capture filter expression is compiled for the file's link type (bounded
  // in time and memory, cancelled as OpenLive) and applied alone: frames of
  // other protocols that it lets through are counted as skipped, as without
  // a filter.
  static std::unique_ptr<CaptureSource> OpenFile(const std::string& path, SetupError& error,
                                                 const std::string& filter = {},
                                                 int cancel_fd = -1);

  ~CaptureSource();
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  // Reads up to max_frames frames and hands the IP datagram of each to sink.
  ReadStatus Read(int max_frames, Sink sink, void* user);

  // Ends a Read() in progress (or the next one) as soon as possible, also
  // one that waits for data on a pipe.
  void BreakLoop();

  // Ends a live capture's helper and takes its last drop count; nothing for
  // a file. Call once reading is over.
  void EndCapture();

  // Runs on the reading thread whenever a read of a pipe (the capture
  // helper's, a FIFO) is about to wait for data: what was read so far should
  // be finished then, not when the next data comes. Set before reading.
  void SetBeforeWait(std::function<void()> before_wait);
  // Whether the reader has fallen behind its writer: more than one read's
  // worth waited in the pipe. It stays behind until no read has found more
  // than a quarter of that for a second, so that under a lasting flood it
  // does not flip whenever it has caught up for a moment. Never for a
  // regular file, whose data all waits from the start. Cheap enough for
  // every frame: it looks afresh only after a read.
  bool Behind();
  // How long a capture that has caught up stays "behind".
  static constexpr int kBehindLingerMs = 1000;

  // A pcapng file (a regular one; not a pipe): from now on each frame's
  // comment is read too, as FrameComment(). Before the first Read().
  void ReadComments();
  // During the sink's call: the comment of the frame it was given (raw
  // bytes, bounded); empty without ReadComments().
  std::string_view FrameComment() const { return frame_comment_; }

  bool IsFile() const { return is_file_; }
  const std::string& Name() const { return name_; }
  int LinkType() const { return link_type_; }

  // Datagrams the kernel or the interface dropped since the capture started,
  // as the capture helper last reported (0 for a file).
  std::uint64_t KernelDropped() const;
  // Frames that carried neither an IPv4 nor an IPv6 datagram.
  std::uint64_t LinkSkipped() const { return link_skipped_; }
  // Frames of a file that its capture filter did not select.
  std::uint64_t CaptureFiltered() const { return capture_filtered_; }
  // Every frame read from the file or the helper's stream, whatever became
  // of it: where a damaged file stopped. Any thread.
  std::uint64_t FramesRead() const { return frames_read_.load(std::memory_order_relaxed); }
  // Why the last Read() failed.
  const std::string& LastError() const { return last_error_; }
  // How far a regular capture file has been read, in bytes from its start
  // (0 for a pipe or a live capture); for a progress display. Any thread.
  std::uint64_t BytesRead() const { return bytes_read_.load(std::memory_order_relaxed); }

 private:
  CaptureSource(pcap_t* handle, std::string name, bool is_file);
  // The rest of a live capture's opening, once its helper runs: its
  // stream's header, which must come within `header_timeout_ms`.
  static std::unique_ptr<CaptureSource> FromHelper(std::unique_ptr<CaptureHelperProcess> helper,
                                                   SetupError& error, int cancel_fd,
                                                   int header_timeout_ms);
  // Reads a capture file from a pipe, FIFO or other stream; takes the stream.
  static pcap_t* OpenStream(std::unique_ptr<InterruptibleStream>& stream, char* errbuf);
  static void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes);
  // Read() of a live capture: the helper's stream through our own reader.
  ReadStatus ReadHelper(int max_frames, u_char* context);
  // Keeps a link type whose frames we can read.
  bool CheckLinkType(SetupError& error);
  // Compiles a file's capture filter, which OnFrame applies.
  bool CompileFileFilter(const std::string& filter, int cancel_fd, SetupError& error);
  InterruptibleStream* Stream() const;

  pcap_t* handle_;
  std::string name_;
  bool is_file_;
  int link_type_ = 0;
  std::uint64_t link_skipped_ = 0;
  std::uint64_t capture_filtered_ = 0;
  bool behind_ = false;
  std::uint64_t reads_seen_ = 0;
  std::chrono::steady_clock::time_point behind_at_{};
  // Written by the reading thread only.
  std::atomic<std::uint64_t> frames_read_{0};
  // A file's capture filter: applied by us rather than set on the handle,
  // which would hide the frames it refuses from the count of frames read.
  bpf_program file_filter_{};
  std::string last_error_;
  std::atomic<std::uint64_t> bytes_read_{0};
  // The read buffer of a capture file's stream; freed after pcap_close.
  std::unique_ptr<char[]> file_buffer_;
  // A pipe or FIFO being read, or the helper of a live capture (which owns
  // its stream); both outlive the handle that reads them.
  std::unique_ptr<InterruptibleStream> stream_;
  std::unique_ptr<CaptureHelperProcess> helper_;
  std::unique_ptr<PcapngComments> comments_;
  std::string_view frame_comment_;
  // Reads the helper's stream (a live capture); files go through libpcap.
  std::unique_ptr<HelperStreamReader> helper_reader_;
  // Set by BreakLoop() for the helper's reader, as pcap_breakloop() does for
  // libpcap's: the read in progress, or the next one, ends at once.
  std::atomic<bool> break_{false};
};

}  // namespace lumacap
