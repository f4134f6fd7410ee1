/*
 * Isolates the tests' networking and checks it. EnterOwnNetworkNamespace unshares the network
 * namespace and then sets IFF_UP on lo, because a new namespace starts with its loopback down.
 * Ipv6Unavailable reads the lo disable_ipv6 setting and then proves ::1 exists by binding it. Both
 * report failure as a message and return an empty string on success, rather than throwing.
 */
#include "support/network_namespace.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace lumacap::fixtures {

namespace {

// Must run right after the failing call, before anything else can overwrite errno.
std::string Why(const char* step) { return std::string(step) + ": " + std::strerror(errno); }

// Reads the flags first and ORs in IFF_UP, so the other flags of lo are kept; the datagram socket
// only serves as a handle for the ioctls.
std::string BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Why("socket");
  ifreq request{};
  // The request is zeroed, so copying at most IFNAMSIZ - 1 bytes keeps the name terminated.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  std::string why;
  if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    why = Why("cannot read the flags of lo");
  } else {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) why = Why("cannot bring lo up");
  }
  ::close(fd);
  // Empty only when both ioctls succeeded.
  return why;
}

}  // namespace

std::string EnterOwnNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) return Why("cannot make a network namespace (run as root)");
  return BringLoopbackUp();
}

std::string Ipv6Unavailable() {
  const char* setting = "/proc/sys/net/ipv6/conf/lo/disable_ipv6";
  std::ifstream in(setting);
  int disabled = 1;
  if (!(in >> disabled)) return std::string("IPv6 is not available here: no ") + setting;
  if (disabled != 0) return std::string("IPv6 is disabled on lo (") + setting + " is 1)";
  // ::1 is there once lo is up with IPv6 enabled: a socket can take it.
  const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Why("no IPv6 socket");
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  // The zeroed port lets the system pick one; a successful bind shows ::1 is assigned.
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&loopback), sizeof loopback) == 0;
  const std::string why = bound ? std::string() : Why("::1 cannot be bound");
  ::close(fd);
  return why;
}

}  // namespace lumacap::fixtures
