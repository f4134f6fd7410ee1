/*
 * Keeps the host's IPv4 and IPv6 addresses as raw network-order bytes, either read from getifaddrs
 * by Refresh or given directly. IsLocal answers by comparing against each stored address in turn.
 * IpAddressesOf converts the same lists into the type the statistics use.
 */
#include "sockets/local_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace lumacap::sockets {

namespace {

template <class Address>
void AddOnce(std::vector<Address>& addresses, const Address& address) {
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) {
    addresses.push_back(address);
  }
}

}  // namespace

LocalAddresses::LocalAddresses() { Refresh(); }

LocalAddresses::LocalAddresses(std::vector<V4> v4, std::vector<V6> v6)
    : v4_(std::move(v4)), v6_(std::move(v6)) {}

int LocalAddresses::Refresh() {
  ifaddrs* raw = nullptr;
  errno = 0;
  // errno is cleared first, so a failure that leaves it 0 still returns a nonzero code, EIO.
  if (::getifaddrs(&raw) != 0) return errno != 0 ? errno : EIO;
  // The list is freed with freeifaddrs on every way out of the function.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(raw, &::freeifaddrs);
  std::vector<V4> v4;
  std::vector<V6> v6;
  for (const ifaddrs* a = list.get(); a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      V4 address;
      std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr,
                  address.size());
      // An address that appears on several interfaces is kept once.
      AddOnce(v4, address);
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      V6 address;
      std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr,
                  address.size());
      AddOnce(v6, address);
    }
  }
  // The new lists replace the old ones only after the whole walk; a failed getifaddrs returns
  // before this point and leaves the earlier lists in place.
  v4_ = std::move(v4);
  v6_ = std::move(v6);
  return 0;
}

bool LocalAddresses::IsLocal(std::uint8_t version, const std::uint8_t* address) const {
  if (version == 4) {
    // Any address starting 127 counts as local, whether listed or not.
    if (address[0] == 127) return true;
    return std::any_of(v4_.begin(), v4_.end(), [address](const V4& a) {
      return std::memcmp(a.data(), address, a.size()) == 0;
    });
  }
  // Versions other than 4 and 6 are never local.
  if (version != 6) return false;
  static constexpr V6 kLoopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(kLoopback.data(), address, kLoopback.size()) == 0) return true;
  return std::any_of(v6_.begin(), v6_.end(), [address](const V6& a) {
    return std::memcmp(a.data(), address, a.size()) == 0;
  });
}

std::vector<IpAddress> IpAddressesOf(const LocalAddresses& local) {
  std::vector<IpAddress> out;
  for (const auto& address : local.v4())
    out.push_back(MakeIpAddress(IpVersion::V4, address.data()));
  for (const auto& address : local.v6())
    out.push_back(MakeIpAddress(IpVersion::V6, address.data()));
  return out;
}

}  // namespace lumacap::sockets
