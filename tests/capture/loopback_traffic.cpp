/*
 * Generates real loopback traffic through kernel sockets for the capture tests. Socket owns one
 * descriptor, gives it two-second send and receive timeouts and throws with the errno text of the
 * step that failed; Loopback builds the loopback address of either family. Each public function
 * creates its sockets, sends, and then reads back the delivery or reply, so the exchange has been
 * completed by the time it returns. Sockets close in their destructors, on return and on a thrown
 * error alike.
 */
#include "loopback_traffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace lumacap::test {

namespace {

class Socket {
 public:
  // With the timeouts set, a recv that gets nothing returns -1 after two seconds and the caller's
  // Fail throws.
  Socket(int domain, int type, int protocol) : fd_(::socket(domain, type, protocol)) {
    if (fd_ < 0) Fail("socket");
    timeval limit{2, 0};  // no call here may hang a test
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // TCP ports are bound again while their last connection waits out its
    // time. Not UDP: there a socket asking for any port may be given one a
    // reusable socket already holds.
    if (type == SOCK_STREAM) {
      const int one = 1;
      setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
  }
  // Takes over a descriptor from accept; a negative one throws with "accept" as the step.
  explicit Socket(int fd) : fd_(fd) {
    if (fd_ < 0) Fail("accept");
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

  // Reads errno, so it must come straight after the failing call, before anything else can change
  // errno; e.g. "bind: Address already in use".
  [[noreturn]] static void Fail(const char* step) {
    throw std::runtime_error(std::string(step) + ": " + std::strerror(errno));
  }

 private:
  int fd_;
};

// 127.0.0.1 or ::1 with a port.
struct Loopback {
  // Port and address are stored in network byte order; length records the sockaddr size that bind
  // and sendto must be given for this family.
  Loopback(std::uint16_t port, Ip ip) {
    if (ip == Ip::V4) {
      auto* a = reinterpret_cast<sockaddr_in*>(&storage);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof(sockaddr_in);
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      a->sin6_addr = in6addr_loopback;
      length = sizeof(sockaddr_in6);
    }
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }

  // Large enough for either family and zeroed, so fields not set above, such as the IPv6 flow
  // label and scope, are 0.
  sockaddr_storage storage{};
  socklen_t length = 0;
};

int Family(Ip ip) { return ip == Ip::V4 ? AF_INET : AF_INET6; }

void Bind(const Socket& s, std::uint16_t port, Ip ip) {
  const Loopback a(port, ip);
  if (::bind(s.fd(), a.get(), a.length) != 0) Socket::Fail("bind");
}

// Internet checksum: 16-bit big-endian words are summed, an odd last byte counts as a high byte,
// carries are folded back, then the sum is complemented. E.g. {08 00 00 00 12 34 00 01} sums to
// 0x1A35 and gives 0xE5CA.
std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (bytes.size() % 2) sum += bytes.back() << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

// The receiver is bound before the send so the datagram has a taker; the recv confirms it arrived.
// The sender gets a fixed port so the capture shows the expected source.
void UdpThrough(const Socket& sender, std::uint16_t source_port, std::uint16_t destination_port,
                std::string_view payload, Ip ip) {
  Socket receiver(Family(ip), SOCK_DGRAM, 0);
  Bind(receiver, destination_port, ip);
  Bind(sender, source_port, ip);
  const Loopback to(destination_port, ip);
  if (::sendto(sender.fd(), payload.data(), payload.size(), 0, to.get(), to.length) < 0) {
    Socket::Fail("sendto");
  }
  char buffer[65536];
  if (::recv(receiver.fd(), buffer, sizeof buffer, 0) < 0) Socket::Fail("recv");
}

}  // namespace

void SendUdp(std::uint16_t source_port, std::uint16_t destination_port, std::string_view payload,
             Ip ip) {
  const Socket sender(Family(ip), SOCK_DGRAM, 0);
  UdpThrough(sender, source_port, destination_port, payload, ip);
}

void SendUdpWithOptionHeaders(std::uint16_t source_port, std::uint16_t destination_port,
                              std::string_view payload) {
  // Sticky options set on the socket apply to every datagram it sends afterwards.
  const Socket sender(AF_INET6, SOCK_DGRAM, 0);
  // Next header (the kernel fills it in), length 0 (8 bytes), then PadN
  // with four bytes of padding.
  const std::uint8_t options[8] = {0, 0, 1, 4, 0, 0, 0, 0};
  if (setsockopt(sender.fd(), IPPROTO_IPV6, IPV6_HOPOPTS, options, sizeof options) != 0) {
    Socket::Fail("setsockopt(IPV6_HOPOPTS)");
  }
  if (setsockopt(sender.fd(), IPPROTO_IPV6, IPV6_DSTOPTS, options, sizeof options) != 0) {
    Socket::Fail("setsockopt(IPV6_DSTOPTS)");
  }
  UdpThrough(sender, source_port, destination_port, payload, Ip::V6);
}

void SendPing(std::uint16_t id, std::uint16_t seq, std::string_view payload, Ip ip) {
  const bool v6 = ip == Ip::V6;
  Socket s(Family(ip), SOCK_RAW, v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
  const std::uint8_t request = v6 ? 128 : 8;
  const std::uint8_t reply = v6 ? 129 : 0;
  // Type, code 0, a zero checksum, then id and seq big-endian: id 0x4C56 becomes bytes 4C 56.
  std::vector<std::uint8_t> message = {request,
                                       0,
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id),
                                       static_cast<std::uint8_t>(seq >> 8),
                                       static_cast<std::uint8_t>(seq)};
  message.insert(message.end(), payload.begin(), payload.end());
  // The kernel computes an ICMPv6 checksum itself: it covers the addresses.
  if (!v6) {
    const std::uint16_t sum = Checksum(message);
    message[2] = static_cast<std::uint8_t>(sum >> 8);
    message[3] = static_cast<std::uint8_t>(sum);
  }
  // Port 0, because raw sockets do not use ports.
  const Loopback to(0, ip);
  if (::sendto(s.fd(), message.data(), message.size(), 0, to.get(), to.length) < 0) {
    Socket::Fail("sendto");
  }
  // The raw socket sees the request and then the reply; wait for the reply.
  // An IPv4 raw socket hands over the IP header too, an ICMPv6 one does not.
  std::uint8_t buffer[65536];
  // Four reads allow for the request being seen first, and each is bounded by the receive timeout.
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
    if (n < 0) Socket::Fail("recv");
    // The low nibble of an IPv4 header's first byte counts 32-bit words: 0x45 gives 20, so the
    // ICMP type is at buffer[20].
    const std::size_t at = v6 ? 0 : (buffer[0] & 0x0F) * 4u;
    if (static_cast<std::size_t>(n) > at && buffer[at] == reply) return;
  }
  throw std::runtime_error("no echo reply");
}

void TcpExchange(std::uint16_t client_port, std::uint16_t server_port, std::string_view data,
                 Ip ip) {
  Socket listener(Family(ip), SOCK_STREAM, 0);
  Bind(listener, server_port, ip);
  if (::listen(listener.fd(), 1) != 0) Socket::Fail("listen");
  // A fixed client port, so the capture shows client_port > server_port.
  Socket client(Family(ip), SOCK_STREAM, 0);
  Bind(client, client_port, ip);
  const Loopback to(server_port, ip);
  if (::connect(client.fd(), to.get(), to.length) != 0) Socket::Fail("connect");
  // connect returns once the kernel has finished the handshake against the listen queue, so accept
  // comes afterwards and does not block.
  Socket server(::accept(listener.fd(), nullptr, nullptr));
  if (::send(client.fd(), data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
    Socket::Fail("send");
  }
  // TCP may deliver the data in pieces, so the loop reads until every byte is in. Then each side
  // shuts its writing half, and a recv waits for the other side's FIN. The server's FIN therefore
  // comes last and is answered by the client's ACK, which is the row the live test waits for.
  std::string received;
  char buffer[4096];
  while (received.size() < data.size()) {
    const ssize_t n = ::recv(server.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) Socket::Fail("recv");
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::shutdown(client.fd(), SHUT_WR);
  ::recv(server.fd(), buffer, sizeof buffer, 0);  // the client's FIN
  ::shutdown(server.fd(), SHUT_WR);
  ::recv(client.fd(), buffer, sizeof buffer, 0);  // the server's FIN
}

}  // namespace lumacap::test
