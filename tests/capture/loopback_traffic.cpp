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
  Socket(int domain, int type, int protocol) : fd_(::socket(domain, type, protocol)) {
    if (fd_ < 0) Fail("socket");
    timeval limit{2, 0};  // no call here may hang a test
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  explicit Socket(int fd) : fd_(fd) {
    if (fd_ < 0) Fail("accept");
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

  [[noreturn]] static void Fail(const char* step) {
    throw std::runtime_error(std::string(step) + ": " + std::strerror(errno));
  }

 private:
  int fd_;
};

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

void Bind(const Socket& s, std::uint16_t port) {
  const sockaddr_in a = Loopback(port);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) Socket::Fail("bind");
}

std::uint16_t Checksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
  if (bytes.size() % 2) sum += bytes.back() << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

void SendUdp(std::uint16_t source_port, std::uint16_t destination_port, std::string_view payload) {
  Socket receiver(AF_INET, SOCK_DGRAM, 0);
  Bind(receiver, destination_port);
  Socket sender(AF_INET, SOCK_DGRAM, 0);
  Bind(sender, source_port);
  const sockaddr_in to = Loopback(destination_port);
  if (::sendto(sender.fd(), payload.data(), payload.size(), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    Socket::Fail("sendto");
  }
  char buffer[65536];
  if (::recv(receiver.fd(), buffer, sizeof buffer, 0) < 0) Socket::Fail("recv");
}

void SendPing(std::uint16_t id, std::uint16_t seq, std::string_view payload) {
  Socket s(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  std::vector<std::uint8_t> message = {8,
                                       0,
                                       0,
                                       0,
                                       static_cast<std::uint8_t>(id >> 8),
                                       static_cast<std::uint8_t>(id),
                                       static_cast<std::uint8_t>(seq >> 8),
                                       static_cast<std::uint8_t>(seq)};
  message.insert(message.end(), payload.begin(), payload.end());
  const std::uint16_t sum = Checksum(message);
  message[2] = static_cast<std::uint8_t>(sum >> 8);
  message[3] = static_cast<std::uint8_t>(sum);
  const sockaddr_in to = Loopback(0);
  if (::sendto(s.fd(), message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to) < 0) {
    Socket::Fail("sendto");
  }
  // The raw socket sees the request and then the reply; wait for the reply.
  std::uint8_t buffer[65536];
  for (int tries = 0; tries < 4; ++tries) {
    const ssize_t n = ::recv(s.fd(), buffer, sizeof buffer, 0);
    if (n < 0) Socket::Fail("recv");
    const std::size_t ihl = (buffer[0] & 0x0F) * 4u;
    if (static_cast<std::size_t>(n) > ihl && buffer[ihl] == 0) return;
  }
  throw std::runtime_error("no echo reply");
}

void TcpExchange(std::uint16_t client_port, std::uint16_t server_port, std::string_view data) {
  Socket listener(AF_INET, SOCK_STREAM, 0);
  Bind(listener, server_port);
  if (::listen(listener.fd(), 1) != 0) Socket::Fail("listen");
  Socket client(AF_INET, SOCK_STREAM, 0);
  Bind(client, client_port);
  const sockaddr_in to = Loopback(server_port);
  if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    Socket::Fail("connect");
  }
  Socket server(::accept(listener.fd(), nullptr, nullptr));
  if (::send(client.fd(), data.data(), data.size(), 0) != static_cast<ssize_t>(data.size())) {
    Socket::Fail("send");
  }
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
