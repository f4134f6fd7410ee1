#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumacap {

// The comments of a pcapng file's packets, read in step with libpcap, which
// reads the packets but not their comments: Next() once for every packet
// libpcap delivers gives that packet's comment.
//
// Reads a copy of the file's descriptor with its own offset, block by block,
// and trusts nothing in it: a block whose lengths do not add up, or that is
// larger than any packet block libpcap takes, ends the comments (every later
// packet has none); libpcap then reports the damage itself.
class PcapngComments {
 public:
  // Nothing when the file behind `fd` (left open, not moved) is not pcapng
  // or cannot be read again.
  static std::unique_ptr<PcapngComments> Open(int fd);
  ~PcapngComments();
  PcapngComments(const PcapngComments&) = delete;
  PcapngComments& operator=(const PcapngComments&) = delete;

  // The raw bytes of the next packet's first comment, at most
  // kLongestComment of them; empty when it has none. Valid until the next
  // call.
  std::string_view Next();

 private:
  explicit PcapngComments(int fd) : fd_(fd) {}
  // The next `size` bytes of the file, or false at its end.
  bool Take(void* into, std::size_t size);
  std::uint32_t Word(const std::uint8_t* at) const;
  std::uint16_t Half(const std::uint8_t* at) const;

  int fd_;
  std::uint64_t offset_ = 0;
  bool swapped_ = false;
  bool ended_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t buffered_ = 0, used_ = 0;
  std::vector<std::uint8_t> block_;
  std::string comment_;
};

}  // namespace lumacap
