/*
 * Reads the packet comments of a pcapng file in packet order, one per call to Next. Open
 * duplicates the descriptor and checks that the file starts with a section header. Take fills a
 * fixed buffer by pread from a running offset. Next walks the blocks, taking each section's byte
 * order as it comes. A packet block gives its comment option, cut to kLongestComment, or an empty
 * view; other blocks are skipped; a short or malformed block ends the reading for good.
 */
#include "capture/pcapng_comments.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "capture/pcap_record_writer.h"
#include "capture/pcapng_format.h"

namespace lumacap {

namespace {

constexpr std::size_t kReadBytes = std::size_t{1} << 18;
// A packet block's size beyond which libpcap refuses the file, as do we.
constexpr std::uint32_t kLargestBlock = 16u << 20;

std::uint32_t Swap32(std::uint32_t v) { return __builtin_bswap32(v); }
std::uint16_t Swap16(std::uint16_t v) { return __builtin_bswap16(v); }

}  // namespace

std::unique_ptr<PcapngComments> PcapngComments::Open(int fd) {
  // A private duplicate, closed by the destructor, so the caller may close its own descriptor.
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::unique_ptr<PcapngComments> comments(new PcapngComments(own));
  std::uint32_t type = 0;
  // Any other start gives nullptr, and the unique_ptr closes the duplicate.
  if (::pread(own, &type, sizeof type, 0) != sizeof type || type != pcapng::kSectionHeader) {
    return nullptr;
  }
  comments->buffer_.resize(kReadBytes);
  return comments;
}

PcapngComments::~PcapngComments() { ::close(fd_); }

bool PcapngComments::Take(void* into, std::size_t size) {
  auto* out = static_cast<std::uint8_t*>(into);
  while (size > 0) {
    // Refills only when the buffer is spent; end of file or a read error before `size` bytes are
    // copied gives false.
    if (used_ == buffered_) {
      ssize_t n;
      do {
        n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(offset_));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      offset_ += static_cast<std::uint64_t>(n);
      buffered_ = static_cast<std::size_t>(n);
      used_ = 0;
    }
    const std::size_t part = std::min(size, buffered_ - used_);
    std::memcpy(out, buffer_.data() + used_, part);
    used_ += part;
    out += part;
    size -= part;
  }
  return true;
}

std::uint32_t PcapngComments::Word(const std::uint8_t* at) const {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return swapped_ ? Swap32(value) : value;
}

std::uint16_t PcapngComments::Half(const std::uint8_t* at) const {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return swapped_ ? Swap16(value) : value;
}

std::string_view PcapngComments::Next() {
  comment_.clear();
  while (!ended_) {
    std::uint8_t head[8];
    if (!Take(head, sizeof head)) break;
    const std::uint32_t type = Word(head);
    if (type == pcapng::kSectionHeader) {
      // A section states its own byte order, which the rest of it follows.
      std::uint32_t magic;
      if (!Take(&magic, sizeof magic)) break;
      if (magic != pcapng::kByteOrderMagic && magic != Swap32(pcapng::kByteOrderMagic)) break;
      swapped_ = magic != pcapng::kByteOrderMagic;
      const std::uint32_t length = Word(head + 4);
      // 28 bytes is the smallest section header; the 12 bytes already taken are skipped, and the
      // rest, trailer included, is read and ignored.
      if (length < 28 || length % 4 != 0 || length > kLargestBlock) break;
      block_.resize(length - 12);
      if (!Take(block_.data(), block_.size())) break;
      continue;
    }
    const std::uint32_t length = Word(head + 4);
    // 12 bytes is the smallest block: type, length and trailing length.
    if (length < 12 || length % 4 != 0 || length > kLargestBlock) break;
    block_.resize(length - 8);
    if (!Take(block_.data(), block_.size())) break;
    // A simple packet block has no options, so its packet gets an empty comment.
    if (type == pcapng::kSimplePacket) return comment_;
    if (type != pcapng::kEnhancedPacket && type != pcapng::kObsoletePacket) continue;
    // Both start with 20 bytes before the data: interface, time stamp,
    // captured and original length; the options follow the padded data.
    const std::size_t body = block_.size() - 4;
    if (body < 20) break;
    const std::uint32_t captured = Word(block_.data() + 12);
    // The captured bytes must fit in the body after its 20-byte header.
    if (captured > body - 20) break;
    // With 61 captured bytes, padded to 64, the options start at 84.
    std::size_t at = 20 + pcapng::Padded(captured);
    while (at + 4 <= body) {
      const std::uint16_t code = Half(block_.data() + at);
      const std::uint16_t size = Half(block_.data() + at + 2);
      // End-of-options, or an option running past the body, leaves the packet without a comment.
      if (code == pcapng::kEndOfOptions || at + 4 + size > body) break;
      if (code == pcapng::kComment) {
        comment_.assign(reinterpret_cast<const char*>(block_.data() + at + 4),
                        std::min<std::size_t>(size, kLongestComment));
        break;
      }
      at += 4 + pcapng::Padded(size);
    }
    return comment_;
  }
  // From now on every call returns an empty view without reading.
  ended_ = true;
  return comment_;
}

}  // namespace lumacap
