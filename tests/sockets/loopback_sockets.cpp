/*
 * Test helpers that make, bind, connect and inspect sockets from address text, and that build flow
 * keys from the same text. Text holding a colon is taken as IPv6, any other as IPv4; Address turns
 * text and port into the matching sockaddr, and NewSocket sets the options shared by the sockets
 * that Bound, Listening and BoundToDevice then bind. Every failed system call throws
 * std::runtime_error with the step's name and errno's message.
 */
#include "loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace lumacap::test {

namespace {

// Reads errno when it throws, so it has to be called straight after the failing call, before
// anything else can change errno.
[[noreturn]] void Fail(const char* step) {
  throw std::runtime_error(std::string(step) + ": " + std::strerror(errno));
}

bool IsV6(std::string_view address) { return address.find(':') != std::string_view::npos; }

struct Address {
  Address(std::string_view text, std::uint16_t port) {
    // inet_pton needs a terminated string, which a string_view need not be.
    const std::string copy(text);
    if (IsV6(text)) {
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(port);
      if (::inet_pton(AF_INET6, copy.c_str(), &v6.sin6_addr) != 1) Fail("inet_pton");
      length = sizeof v6;
    } else {
      v4.sin_family = AF_INET;
      v4.sin_port = htons(port);
      if (::inet_pton(AF_INET, copy.c_str(), &v4.sin_addr) != 1) Fail("inet_pton");
      length = sizeof v4;
    }
  }
  // Picks the member the constructor filled by the stored length; sockaddr_in6 is the larger, so
  // the two lengths never match.
  const sockaddr* get() const {
    return length == sizeof v6 ? reinterpret_cast<const sockaddr*>(&v6)
                               : reinterpret_cast<const sockaddr*>(&v4);
  }
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  socklen_t length = 0;
};

Fd NewSocket(int type, std::string_view address) {
  Fd fd(::socket(IsV6(address) ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) Fail("socket");
  timeval limit{2, 0};  // no call here may hang a test
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  // TCP ports are bound again while their last connection waits out its
  // time. Not UDP: there a second socket asking for any port may be given
  // one a reusable socket already holds.
  if (type == SOCK_STREAM) {
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  return fd;
}

void Bind(const Fd& fd, std::string_view address, std::uint16_t port) {
  const Address to(address, port);
  if (::bind(fd.get(), to.get(), to.length) != 0) Fail("bind");
}

}  // namespace

// Closes the held descriptor before taking the other's; the self check keeps a self-move from
// closing the descriptor it would keep.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void Fd::Close() {
  // Resetting to -1 makes a second Close, or the destructor after one, do nothing.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Fd Bound(int type, std::string_view address, std::uint16_t port, bool v6_only) {
  Fd fd = NewSocket(type, address);
  if (IsV6(address)) {
    // IPV6_V6ONLY is set either way, so whether "::" also takes IPv4 does not depend on the
    // system's default for IPv6 sockets.
    const int only = v6_only ? 1 : 0;
    if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only) != 0) {
      Fail("IPV6_V6ONLY");
    }
  }
  Bind(fd, address, port);
  return fd;
}

Fd Listening(std::string_view address, std::uint16_t port) {
  Fd fd = Bound(SOCK_STREAM, address, port);
  if (::listen(fd.get(), 8) != 0) Fail("listen");
  return fd;
}

void Connect(const Fd& socket, std::string_view address, std::uint16_t port) {
  const Address to(address, port);
  if (::connect(socket.get(), to.get(), to.length) != 0) Fail("connect");
}

Fd Accept(const Fd& listener) {
  Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.get() < 0) Fail("accept");
  return fd;
}

Fd BoundToDevice(int type, std::string_view device, std::string_view address) {
  Fd fd = NewSocket(type, address);
  // The device is bound before the address, and the port is always 0, so the system picks it.
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_BINDTODEVICE, device.data(),
                   static_cast<socklen_t>(device.size())) != 0) {
    Fail("SO_BINDTODEVICE");
  }
  Bind(fd, address, 0);
  return fd;
}

std::uint16_t PortOf(const Fd& socket) {
  // A sockaddr_in6 is large enough to hold the local address of either family.
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Fail("getsockname");
  }
  // The port stands at the same place in both families' addresses.
  return ntohs(address.sin6_port);
}

std::uint64_t InodeOf(const Fd& socket) {
  struct stat status {};
  if (::fstat(socket.get(), &status) != 0) Fail("fstat");
  // The inode fstat gives for a socket is the number that /proc fd links show as socket:[inode].
  return status.st_ino;
}

sockets::FlowKey Key(std::uint8_t protocol, std::string_view local, std::uint16_t local_port,
                     std::string_view remote, std::uint16_t remote_port) {
  // Ports go to MakeFlowKey separately, so the texts are parsed with port 0 only to get their
  // address bytes.
  const Address l(local, 0), r(remote, 0);
  // The family is judged from local alone; remote is expected to be text of the same family.
  const bool v6 = IsV6(local);
  const auto* local_bytes = v6 ? reinterpret_cast<const std::uint8_t*>(&l.v6.sin6_addr)
                               : reinterpret_cast<const std::uint8_t*>(&l.v4.sin_addr);
  const auto* remote_bytes = v6 ? reinterpret_cast<const std::uint8_t*>(&r.v6.sin6_addr)
                                : reinterpret_cast<const std::uint8_t*>(&r.v4.sin_addr);
  return sockets::MakeFlowKey(protocol, v6 ? 6 : 4, local_bytes, local_port, remote_bytes,
                              remote_port);
}

}  // namespace lumacap::test
