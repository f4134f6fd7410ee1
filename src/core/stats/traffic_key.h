#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/flow_view.h"

namespace lumacap {

// One address of either family: an IPv4 address fills the first 4 bytes and
// the rest stay zero.
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  std::uint8_t version = 4;  // 4 or 6

  bool operator==(const IpAddress&) const = default;
  std::size_t Size() const { return version == 4 ? 4 : 16; }
};

IpAddress MakeIpAddress(IpVersion version, const std::uint8_t* address);

// A conversation: two ends, in a fixed order (the lesser address, then the
// lesser port, is end A) so that both directions share one key. TCP and UDP
// datagrams with their ports make one conversation per port pair; any other
// datagram (a later fragment too) one per address pair and protocol.
struct ConversationKey {
  std::array<std::uint8_t, 16> a{};
  std::array<std::uint8_t, 16> b{};
  std::uint16_t port_a = 0;
  std::uint16_t port_b = 0;
  std::uint8_t version = 4;
  std::uint8_t protocol = 0;
  std::uint8_t has_ports = 0;
  std::uint8_t unused = 0;

  // Word by word: a library memcmp call per comparison costs more than the
  // comparison.
  bool operator==(const ConversationKey& other) const {
    std::uint64_t x[5], y[5];
    std::memcpy(x, this, sizeof x);
    std::memcpy(y, &other, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]) | (x[4] ^ y[4])) == 0;
  }
  IpAddress A() const;
  IpAddress B() const;
};
static_assert(sizeof(ConversationKey) == 40);

// The key of a datagram's conversation; `forward` tells whether its source
// is end A.
ConversationKey MakeConversationKey(const FlowView& flow, bool& forward);

inline std::uint64_t HashWords(const void* data, std::size_t words) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t w;
    std::memcpy(&w, bytes + i * 8, 8);
    h = (h ^ w) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

struct ConversationKeyHash {
  std::size_t operator()(const ConversationKey& key) const noexcept {
    return static_cast<std::size_t>(HashWords(&key, sizeof key / 8));
  }
};

struct IpAddressHash {
  std::size_t operator()(const IpAddress& address) const noexcept {
    std::uint64_t words[3]{};
    std::memcpy(words, address.bytes.data(), 16);
    words[2] = address.version;
    return static_cast<std::size_t>(HashWords(words, 3));
  }
};

}  // namespace lumacap
