#pragma once

#include <cstdint>
#include <string_view>

#include "sockets/flow_key.h"

// Sockets on the loopback addresses of the test's own network namespace.
// Every failed step throws std::runtime_error.

namespace lumacap::test {

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept;
  int get() const { return fd_; }
  void Close();

 private:
  int fd_;
};

// A socket of `type` (SOCK_STREAM, SOCK_DGRAM) bound to the address (IPv4
// or IPv6 text; "::" takes IPv4 too unless v6_only) and port (0: any).
Fd Bound(int type, std::string_view address, std::uint16_t port = 0, bool v6_only = false);
// Bound, then listening.
Fd Listening(std::string_view address, std::uint16_t port = 0);
void Connect(const Fd& socket, std::string_view address, std::uint16_t port);
Fd Accept(const Fd& listener);
// Bound to the interface `device` ("lo") first.
Fd BoundToDevice(int type, std::string_view device, std::string_view address);

std::uint16_t PortOf(const Fd& socket);
std::uint64_t InodeOf(const Fd& socket);

// The key of a flow from address texts; IPv6 when `local` holds a colon.
sockets::FlowKey Key(std::uint8_t protocol, std::string_view local, std::uint16_t local_port,
                     std::string_view remote, std::uint16_t remote_port);

}  // namespace lumacap::test
