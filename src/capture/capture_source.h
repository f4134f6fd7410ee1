#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/capture_time.h"

namespace lumacap {

// A set-up step that failed: a non-zero code (errno where the system set
// one, else libpcap's status code) and the text step + " ERROR: " + reason.
struct SetupError {
  std::int32_t code = 0;
  std::string text;
};

// One IPv4 address of the host, as getifaddrs lists it.
struct HostAddress {
  std::string interface;
  bool up = false;
  bool loopback = false;
};

// The interface a capture opens when none was named: the one holding the
// last IPv4 address of an interface that is up, loopback ones only when there
// is no other. Nothing when no such address exists.
std::optional<std::string> ChooseDefaultInterface(const std::vector<HostAddress>& addresses);

// A libpcap handle, live or reading a capture file, that delivers each frame's
// IPv4 datagram with its captured length and time stamp. Used by one thread at
// a time, except BreakLoop(), which any thread may call.
class CaptureSource {
 public:
  // Bytes of one datagram that we keep; longer ones are cut here.
  static constexpr std::size_t kMaxDatagram = 8192;
  // libpcap's buffer time-out: how long a quiet capture waits before a read
  // returns, and so how long a datagram may wait before it is processed.
  static constexpr int kTimeoutMs = 100;
  // Kernel buffer for bursts while the pipeline is busy.
  static constexpr int kBufferBytes = 32 * 1024 * 1024;

  // Receives one datagram: its bytes from the IPv4 header on, how many of
  // them were captured (at most kMaxDatagram), and when it was seen.
  using Sink = void (*)(void* user, const std::uint8_t* datagram, std::size_t captured,
                        CaptureTime when);

  enum class ReadStatus {
    Frames,       // zero or more frames were read (zero: a live time-out)
    End,          // the capture file has no more frames
    Interrupted,  // BreakLoop() ended the read
    Error,        // reading failed; LastError() says why
  };

  // Opens the interface (empty: the host's default interface) for a live
  // capture of IPv4 traffic. Nothing on failure, with `error` set.
  static std::unique_ptr<CaptureSource> OpenLive(const std::string& interface, SetupError& error);
  // Opens a capture file (pcap or pcapng; "-" reads standard input).
  static std::unique_ptr<CaptureSource> OpenFile(const std::string& path, SetupError& error);

  ~CaptureSource();
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  // Reads up to max_frames frames and hands the IPv4 datagram of each to sink.
  ReadStatus Read(int max_frames, Sink sink, void* user);

  // Ends a Read() in progress (or the next one) as soon as possible.
  void BreakLoop();

  bool IsFile() const { return is_file_; }
  const std::string& Name() const { return name_; }
  int LinkType() const { return link_type_; }

  // Datagrams the kernel or the interface dropped since the capture started
  // (0 for a file). Costs system calls: not for every frame.
  std::uint64_t KernelDropped();
  // Frames that carried no IPv4 datagram.
  std::uint64_t LinkSkipped() const { return link_skipped_; }
  // Why the last Read() failed.
  const std::string& LastError() const { return last_error_; }

 private:
  CaptureSource(pcap_t* handle, std::string name, bool is_file);
  static void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes);
  // Keeps or picks a link type whose frames we can read.
  bool SelectLinkType(SetupError& error);

  pcap_t* handle_;
  std::string name_;
  bool is_file_;
  int link_type_ = 0;
  std::uint64_t link_skipped_ = 0;
  std::uint64_t kernel_dropped_ = 0;
  std::string last_error_;
  // The read buffer of a capture file's stream; freed after pcap_close.
  std::unique_ptr<char[]> file_buffer_;
};

}  // namespace lumacap
