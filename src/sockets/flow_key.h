#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace lumacap::sockets {

inline constexpr std::uint8_t kTcp = 6;
inline constexpr std::uint8_t kUdp = 17;

// A TCP or UDP flow as this host sees it: its own end (local) and the peer's
// (remote). Addresses are in network order as they stand in the datagram;
// an IPv4 address fills the first 4 bytes and the rest stay zero. Ports are
// in host order.
struct FlowKey {
  std::uint8_t protocol = 0;  // kTcp or kUdp
  std::uint8_t version = 0;   // 4 or 6
  std::array<std::uint8_t, 16> local_address{};
  std::uint16_t local_port = 0;
  std::array<std::uint8_t, 16> remote_address{};
  std::uint16_t remote_port = 0;

  bool operator==(const FlowKey&) const = default;
};

// The key of a flow from the addresses of a datagram: 4 bytes each for
// version 4, 16 for version 6.
inline FlowKey MakeFlowKey(std::uint8_t protocol, std::uint8_t version,
                           const std::uint8_t* local_address, std::uint16_t local_port,
                           const std::uint8_t* remote_address, std::uint16_t remote_port) {
  FlowKey key;
  key.protocol = protocol;
  key.version = version;
  const std::size_t size = version == 4 ? 4 : 16;
  std::memcpy(key.local_address.data(), local_address, size);
  std::memcpy(key.remote_address.data(), remote_address, size);
  key.local_port = local_port;
  key.remote_port = remote_port;
  return key;
}

struct FlowKeyHash {
  std::size_t operator()(const FlowKey& key) const noexcept {
    // FNV-1a over the fields that vary; the address bytes past an IPv4
    // address are zero and change nothing.
    std::uint64_t h = 14695981039346656037ull;
    auto mix = [&h](std::uint8_t byte) {
      h ^= byte;
      h *= 1099511628211ull;
    };
    mix(key.protocol);
    mix(key.version);
    const std::size_t size = key.version == 4 ? 4 : 16;
    for (std::size_t i = 0; i < size; ++i) mix(key.local_address[i]);
    for (std::size_t i = 0; i < size; ++i) mix(key.remote_address[i]);
    mix(static_cast<std::uint8_t>(key.local_port >> 8));
    mix(static_cast<std::uint8_t>(key.local_port));
    mix(static_cast<std::uint8_t>(key.remote_port >> 8));
    mix(static_cast<std::uint8_t>(key.remote_port));
    return static_cast<std::size_t>(h);
  }
};

}  // namespace lumacap::sockets

template <>
struct std::hash<lumacap::sockets::FlowKey> : lumacap::sockets::FlowKeyHash {};
