#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/stats/traffic_key.h"

namespace lumacap::sockets {

// The host's own IPv4 and IPv6 addresses, to tell which end of a datagram
// is this host's. Read when made and on Refresh(), which the caller times.
// The loopback ranges (127.0.0.0/8, ::1) always count as local.
class LocalAddresses {
 public:
  using V4 = std::array<std::uint8_t, 4>;
  using V6 = std::array<std::uint8_t, 16>;

  // Reads the host's addresses.
  LocalAddresses();
  // These addresses instead of the host's (tests); Refresh() reads the host's.
  LocalAddresses(std::vector<V4> v4, std::vector<V6> v6);

  // Reads the host's addresses again. On failure (the errno is returned;
  // 0 on success) the addresses read before stay.
  int Refresh();

  // Whether the address (4 bytes for version 4, 16 for version 6, in
  // network order) is one of this host's.
  bool IsLocal(std::uint8_t version, const std::uint8_t* address) const;

  const std::vector<V4>& v4() const { return v4_; }
  const std::vector<V6>& v6() const { return v6_; }

 private:
  std::vector<V4> v4_;
  std::vector<V6> v6_;
};

// The addresses as the traffic statistics take them.
std::vector<IpAddress> IpAddressesOf(const LocalAddresses& local);

}  // namespace lumacap::sockets
