#pragma once

#include <pcap/pcap.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace lumacap {

class InterruptibleStream;

// Reads the capture helper's stream: a pcap file as libpcap writes it (on this
// machine or, over ssh, on another: either byte order, micro- or nanosecond
// time stamps), taken from the pipe in
// large reads and handed on frame by frame where it lies in the buffer, with
// no copy per frame and no call per frame into a stdio stream.
//
// The stream comes from another process and is checked as such: a header
// that is not the helper's, or a frame longer than the snapshot length the
// header states, is damage, never read past.
class HelperStreamReader {
 public:
  // Longest frame a header may state; the helper's snapshot length is less.
  static constexpr std::uint32_t kMaxFrame = 262144;

  explicit HelperStreamReader(InterruptibleStream& stream);
  ~HelperStreamReader();
  HelperStreamReader(const HelperStreamReader&) = delete;
  HelperStreamReader& operator=(const HelperStreamReader&) = delete;

  enum class Status {
    Frames,  // one or more frames were handed on, or none yet
    Ended,   // the stream ended (or was woken) before a whole frame came
    Damaged  // Problem() says what is wrong
  };

  // Waits for the file header and reads it.
  Status ReadHeader();
  int LinkType() const { return link_type_; }
  std::uint32_t SnapLength() const { return snap_length_; }

  using FrameSink = void (*)(u_char* user, const pcap_pkthdr* header, const u_char* bytes);
  // Hands on up to max_frames whole frames: those already read, or, when
  // none is, those of one more read from the stream (which may wait). Stops
  // early once `stop` is true (which any thread may set).
  Status Read(int max_frames, FrameSink sink, u_char* user, const std::atomic<bool>& stop);

  const std::string& Problem() const { return problem_; }

 private:
  // Reads more of the stream after what is buffered; false at its end.
  bool Fill();
  std::size_t Buffered() const { return end_ - begin_; }
  // A 32-bit field of the stream in its byte order.
  std::uint32_t Value(const std::uint8_t* at) const;

  InterruptibleStream& stream_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  int link_type_ = 0;
  std::uint32_t snap_length_ = 0;
  bool swapped_ = false;
  bool nanoseconds_ = false;
  std::string problem_;
};

}  // namespace lumacap
