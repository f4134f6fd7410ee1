/*
 * Makes loopback traffic whose owning processes are known, and checks captured rows against it.
 * ProgramServer binds UDP and TCP sockets over IPv4 and IPv6 on kernel-chosen ports and serves
 * them from one polling thread until it is destroyed. RunShortLived forks named processes one
 * after another, each querying the server from its own socket, and records which processes held
 * each endpoint string in turn; this process owns the server's endpoints. Judge walks the rows in
 * arrival order against that record, letting an endpoint's owner move forward but never back.
 */
#include "program_traffic.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

namespace lumacap::test {

namespace {

// The loopback address of the family, on `port` (0: the kernel's choice).
socklen_t Loopback(bool ipv6, std::uint16_t port, sockaddr_storage& address) {
  // Zeroing the whole storage leaves the fields not set below, such as the IPv6 flow info and
  // scope id, at zero.
  address = {};
  if (ipv6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(port);
    // The size returned is that of the family's own struct, which bind and connect expect for this
    // family, not the size of sockaddr_storage.
    return sizeof *in6;
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&address);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in->sin_port = htons(port);
  return sizeof *in;
}

int BoundSocket(bool tcp, bool ipv6) {
  const int fd =
      ::socket(ipv6 ? AF_INET6 : AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  sockaddr_storage address;
  const socklen_t size = Loopback(ipv6, 0, address);
  // Port 0 lets the kernel choose; the result is -1 when either socket or bind fails.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) return -1;
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// A process named `name` that queries the server and lives 60 ms in all;
// its pid, and its local port through a pipe.
std::pair<pid_t, std::uint16_t> ShortLived(const char* name, bool tcp, bool ipv6,
                                           std::uint16_t server) {
  // The child's port is chosen by the kernel only after the fork, so the child sends it back
  // through this pipe.
  int report[2];
  if (::pipe(report) != 0) return {-1, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only its own socket: a copy of the server's, or of a connection the
    // server is closing, would make this process their holder for as long
    // as it lives (when the server closed its copy first, the only one).
    ::close_range(3, static_cast<unsigned>(report[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0u, 0);
    ::prctl(PR_SET_NAME, name);
    // The deadline is taken before any socket work, so the process lives 60 ms in all rather than
    // 60 ms after its answer.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    const int fd = BoundSocket(tcp, ipv6);
    const std::uint16_t port = PortOf(fd);
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(1);
    sockaddr_storage to;
    const socklen_t size = Loopback(ipv6, server, to);
    char answer[64];
    if (tcp) {
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0) ::_exit(1);
      if (::send(fd, "query", 5, 0) != 5) ::_exit(1);
    } else if (::sendto(fd, "query", 5, 0, reinterpret_cast<sockaddr*>(&to), size) != 5) {
      ::_exit(1);
    }
    // Waiting for the answer means the exchange has happened before the process idles with its
    // socket still open.
    if (::recv(fd, answer, sizeof answer, 0) <= 0) ::_exit(1);
    std::this_thread::sleep_until(end);
    ::close(fd);
    ::_exit(0);
  }
  ::close(report[1]);
  std::uint16_t port = 0;
  // A failed fork, or a child that exits before writing, gives port 0, which RunShortLived counts
  // as a failure.
  if (pid < 0 || ::read(report[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(report[0]);
  return {pid, port};
}

}  // namespace

std::string Endpoint(std::string_view protocol, bool ipv6, std::uint16_t port) {
  return std::string(protocol) + (ipv6 ? "6:" : "4:") + std::to_string(port);
}

std::string RowEndpoint(std::string_view protocol, std::string_view source, std::string_view info) {
  const std::string port(info.substr(0, info.find(' ')));
  return Endpoint(protocol, source.find(':') != std::string_view::npos,
                  static_cast<std::uint16_t>(std::strtoul(port.c_str(), nullptr, 10)));
}

std::string ProcessText(const std::string& name, pid_t pid) {
  return name + " (" + std::to_string(pid) + ")";
}

std::string SelfText() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return ProcessText(name, ::getpid());
}

ProgramServer::ProgramServer() {
  // Indexes 0 and 1 are UDP, 2 and 3 are TCP, and odd indexes are IPv6, matching Port's (tcp ? 2 :
  // 0) + (ipv6 ? 1 : 0); for example, TCP over IPv6 is 3.
  for (int i = 0; i < 4; ++i) {
    const bool tcp = i >= 2;
    sockets_[i] = BoundSocket(tcp, i % 2 == 1);
    if (tcp) ::listen(sockets_[i], 64);
  }
  // The thread starts last, so every entry of sockets_ is set before Serve reads them.
  thread_ = std::thread([this] { Serve(); });
}

ProgramServer::~ProgramServer() {
  // Serve checks stop_ once per pass, and poll's 20 ms timeout bounds how long join waits.
  stop_ = true;
  thread_.join();
  for (const int fd : sockets_) ::close(fd);
}

std::uint16_t ProgramServer::Port(bool tcp, bool ipv6) const {
  return PortOf(sockets_[(tcp ? 2 : 0) + (ipv6 ? 1 : 0)]);
}

void ProgramServer::Serve() {
  std::vector<int> connections;
  while (!stop_) {
    std::vector<pollfd> fds;
    // The poll list is rebuilt on each pass because connections changes; its first four entries
    // are sockets_ in order, which the index tests below rely on.
    for (const int fd : sockets_) fds.push_back({fd, POLLIN, 0});
    for (const int c : connections) fds.push_back({c, POLLIN, 0});
    // A timeout or a failed poll simply loops round and checks stop_ again.
    if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
    char buffer[64];
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      if (i < 2) {  // UDP: answer the query
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const ssize_t n = ::recvfrom(fds[i].fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr*>(&from), &size);
        if (n > 0) ::sendto(fds[i].fd, "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), size);
      } else if (i < 4) {  // TCP: a new connection
        const int c = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) connections.push_back(c);
      } else if (::recv(fds[i].fd, buffer, sizeof buffer, 0) > 0) {
        ::send(fds[i].fd, "answer", 6, MSG_NOSIGNAL);
      } else {
        ::close(fds[i].fd);
        // Erasing changes connections but not the fds snapshot, so the loop goes on safely over
        // this pass's entries.
        std::erase(connections, fds[i].fd);
      }
    }
  }
  for (const int c : connections) ::close(c);
}

ProgramTraffic RunShortLived(ProgramServer& server, int count) {
  ProgramTraffic traffic;
  const std::string self = SelfText();
  for (const bool tcp : {false, true}) {
    for (const bool ipv6 : {false, true}) {
      const std::string end = Endpoint(tcp ? "TCP" : "UDP", ipv6, server.Port(tcp, ipv6));
      // The server's endpoints belong to this process itself.
      traffic.owners[end] = {self};
      traffic.server_endpoints.push_back(end);
    }
  }
  for (int i = 0; i < count; ++i) {
    const bool tcp = i % 2 == 1;
    // Over i % 4 this gives 0 UDP4, 1 TCP6, 2 UDP6 and 3 TCP4.
    const bool ipv6 = i % 4 == 1 || i % 4 == 2;
    const char* name =
        tcp ? (ipv6 ? "lumacap-tcp6" : "lumacap-tcp4") : (ipv6 ? "lumacap-udp6" : "lumacap-udp4");
    const auto [pid, port] = ShortLived(name, tcp, ipv6, server.Port(tcp, ipv6));
    if (pid <= 0 || port == 0) {
      traffic.ok = false;
      continue;
    }
    // push_back appends a later owner when the kernel gives an earlier child's port to another
    // process of the same transport and family.
    traffic.owners[Endpoint(tcp ? "TCP" : "UDP", ipv6, port)].push_back(ProcessText(name, pid));
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) traffic.ok = false;
  }
  return traffic;
}

ProgramVerdict Judge(const ProgramTraffic& traffic,
                     const std::vector<std::pair<std::string, std::string>>& rows) {
  ProgramVerdict verdict;
  // Holds each endpoint's index into its owners, starting at 0 for the first owner.
  std::map<std::string, std::size_t> turn;  // whose rows an endpoint's are now
  for (const auto& [end, program] : rows) {
    const auto found = traffic.owners.find(end);
    if (found == traffic.owners.end()) {
      ++verdict.unknown_ports;
      continue;
    }
    const std::vector<std::string>& owners = found->second;
    std::size_t& now = turn[end];
    // Searching from the current owner means a row that names an earlier owner is not found.
    const auto named =
        std::find(owners.begin() + static_cast<std::ptrdiff_t>(now), owners.end(), program);
    // A match moves the turn forward: with owners {A, B} and rows A, B, A, the third search starts
    // at B and fails.
    if (named != owners.end()) now = static_cast<std::size_t>(named - owners.begin());
    const bool server = std::find(traffic.server_endpoints.begin(), traffic.server_endpoints.end(),
                                  end) != traffic.server_endpoints.end();
    // Rows from the server's own endpoints are left out of the short-lived count.
    if (!server) ++verdict.short_lived_rows;
    if (named != owners.end()) {
      if (!server) ++verdict.named;
    } else if (!program.empty() && program != "user root") {
      std::string wrong = end + ": " + program + " (owners in turn:";
      for (const std::string& owner : owners) wrong += " " + owner;
      // The turn is reported one-based, so the first owner reads as 1th.
      verdict.wrong.push_back(wrong + ", now the " + std::to_string(now + 1) + "th)");
    }
  }
  return verdict;
}

}  // namespace lumacap::test
