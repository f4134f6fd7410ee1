/*
 * Turns a pcap stream read from a pipe into frames handed on in place: bytes wait in one large
 * buffer between begin_ and end_, Fill appends one stream read at end_, and ReadHeader and Read
 * consume from begin_. ReadHeader must succeed first, since it sets the byte order, time unit,
 * snapshot length and link type that Read relies on. A frame's pointer is valid only during its
 * sink call, because a later Fill may move the unread bytes to the front.
 */
#include "capture/helper_stream_reader.h"

#include <cstring>

#include "capture/interruptible_stream.h"

namespace lumacap {

namespace {

// Sizes in bytes of the pcap file header and of each frame's record header.
constexpr std::size_t kFileHeader = 24;
constexpr std::size_t kFrameHeader = 16;
// A frame and a read's worth behind it always fit.
constexpr std::size_t kBufferBytes = 1024 * 1024;
// After compacting, the largest permitted frame plus one full stream read still fits, so Fill can
// always make progress on a partial frame.
static_assert(kFrameHeader + HelperStreamReader::kMaxFrame + InterruptibleStream::kBufferBytes <=
              kBufferBytes);

constexpr std::uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr std::uint32_t kMagicNanoseconds = 0xA1B23C4D;
// The one link type whose number in a file differs from libpcap's own on
// Linux.
constexpr std::uint32_t kLinkTypeRaw = 101;

std::uint32_t Field(const std::uint8_t* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint32_t Swapped(std::uint32_t value) { return __builtin_bswap32(value); }

}  // namespace

HelperStreamReader::HelperStreamReader(InterruptibleStream& stream)
    : stream_(stream), buffer_(new std::uint8_t[kBufferBytes]) {}

HelperStreamReader::~HelperStreamReader() = default;

std::uint32_t HelperStreamReader::Value(const std::uint8_t* at) const {
  const std::uint32_t value = Field(at);
  return swapped_ ? Swapped(value) : value;
}

bool HelperStreamReader::Fill() {
  // Compacts only when the tail cannot take a full read and there is a consumed prefix to reclaim;
  // with begin_ at 0 a move would gain nothing.
  if (begin_ != 0 && kBufferBytes - end_ < InterruptibleStream::kBufferBytes) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, Buffered());
    end_ -= begin_;
    begin_ = 0;
  }
  const std::size_t room = kBufferBytes - end_;
  const ssize_t n = stream_.Read(
      reinterpret_cast<char*>(buffer_.get() + end_),
      room < InterruptibleStream::kBufferBytes ? room : InterruptibleStream::kBufferBytes);
  // Both the stream's end or wake (0) and a failed read (-1) count as the end here.
  if (n <= 0) return false;
  end_ += static_cast<std::size_t>(n);
  return true;
}

HelperStreamReader::Status HelperStreamReader::ReadHeader() {
  // The header may arrive split across several reads.
  while (Buffered() < kFileHeader) {
    if (!Fill()) return Status::Ended;
  }
  const std::uint8_t* header = buffer_.get() + begin_;
  std::uint32_t magic = Field(header);
  // A far host's stream (over ssh, from a command of the user's choice) may
  // come in its own byte order or with nanosecond time stamps.
  swapped_ = magic == Swapped(kMagicMicroseconds) || magic == Swapped(kMagicNanoseconds);
  if (swapped_) magic = Swapped(magic);
  nanoseconds_ = magic == kMagicNanoseconds;
  std::uint16_t major;
  std::memcpy(&major, header + 4, sizeof major);
  if (swapped_) major = static_cast<std::uint16_t>(__builtin_bswap16(major));
  // Only a recognised magic with major version 2 is accepted.
  if ((magic != kMagicMicroseconds && magic != kMagicNanoseconds) || major != 2) {
    problem_ = "the capture helper's stream does not start with its pcap header";
    return Status::Damaged;
  }
  snap_length_ = Value(header + 16);
  // Only the low 16 bits of the field at offset 20 are kept as the link type.
  const std::uint32_t link = Value(header + 20) & 0xFFFF;
  link_type_ = link == kLinkTypeRaw ? DLT_RAW : static_cast<int>(link);
  begin_ += kFileHeader;
  return Status::Frames;
}

HelperStreamReader::Status HelperStreamReader::Read(int max_frames, FrameSink sink, u_char* user,
                                                    const std::atomic<bool>& stop) {
  int handed = 0;
  for (;;) {
    while (handed < max_frames && !stop.load(std::memory_order_relaxed) &&
           Buffered() >= kFrameHeader) {
      const std::uint8_t* at = buffer_.get() + begin_;
      const std::uint32_t caplen = Value(at + 8);
      // Checked before waiting for the body, so an impossible length is damage rather than a wait
      // for bytes that could never fit.
      if (caplen > snap_length_ || caplen > kMaxFrame) {
        problem_ = "the capture helper's stream holds a frame of " + std::to_string(caplen) +
                   " bytes, more than its snapshot length of " + std::to_string(snap_length_);
        return Status::Damaged;
      }
      // An incomplete frame stays buffered until the next Fill.
      if (Buffered() < kFrameHeader + caplen) break;
      pcap_pkthdr header{};
      header.ts.tv_sec = static_cast<time_t>(Value(at));
      const std::uint32_t fraction = Value(at + 4);
      // Nanosecond fractions are cut to microseconds: 1500 becomes 1.
      header.ts.tv_usec = static_cast<suseconds_t>(nanoseconds_ ? fraction / 1000 : fraction);
      header.caplen = caplen;
      header.len = Value(at + 12);
      // Consumed before the sink runs; `at` stays valid because no Fill happens during the call.
      begin_ += kFrameHeader + caplen;
      ++handed;
      sink(user, &header, at + kFrameHeader);
    }
    // Waits for more data only when nothing was handed on; a stop returns Frames even with zero
    // frames.
    if (handed > 0 || stop.load(std::memory_order_relaxed)) return Status::Frames;
    if (!Fill()) return Status::Ended;
  }
}

}  // namespace lumacap
