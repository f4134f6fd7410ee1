#include "support/dns_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "support/datagram_builder.h"

namespace lumacap::fixtures {

namespace {

constexpr std::uint16_t kTypeA = 1;
constexpr std::uint16_t kTypePtr = 12;

void Put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// On any failure problem_ is set and no thread starts, so the destructor only closes descriptors;
// a port of 0 lets the kernel choose, which getsockname then reports.
DnsTestServer::DnsTestServer(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_fds_, O_CLOEXEC) != 0) {
    problem_ = std::string("DNS test server: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread(&DnsTestServer::Serve, this);
}

// The byte wakes the thread's poll on the stop pipe; it is joined before the descriptors close so
// it never polls a closed one.
DnsTestServer::~DnsTestServer() {
  if (thread_.joinable()) {
    const char byte = 1;
    if (::write(stop_fds_[1], &byte, 1) < 0) {
    }
    thread_.join();
  }
  for (const int fd : {fd_, stop_fds_[0], stop_fds_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void DnsTestServer::AddA(const std::string& name, const std::string& address) {
  std::lock_guard lock(mutex_);
  // Names are stored lower-cased and looked up lower-cased, so matching ignores case.
  a_[Lower(name)] = address;
}

void DnsTestServer::AddPtr(const std::string& question, const std::string& answer) {
  std::lock_guard lock(mutex_);
  ptr_[Lower(question)] = answer;
}

std::size_t DnsTestServer::NamesAsked() const {
  std::lock_guard lock(mutex_);
  return asked_.size();
}

std::string DnsTestServer::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string DnsTestServer::PtrName(const std::string& address) {
  std::uint8_t bytes[16];
  if (::inet_pton(AF_INET, address.c_str(), bytes) == 1) {
    std::string name;
    for (int i = 3; i >= 0; --i) name += std::to_string(bytes[i]) + ".";
    return name + "in-addr.arpa";
  }
  if (::inet_pton(AF_INET6, address.c_str(), bytes) != 1) return {};
  static const char kHex[] = "0123456789abcdef";
  std::string name;
  for (int i = 15; i >= 0; --i) {
    name += kHex[bytes[i] & 0x0F];
    name += '.';
    name += kHex[bytes[i] >> 4];
    name += '.';
  }
  return name + "ip6.arpa";
}

std::vector<std::uint8_t> DnsTestServer::Answer(const std::uint8_t* query, std::size_t size) const {
  if (size < 12) return {};
  // The question: its name's labels, then type and class.
  std::string name;
  std::size_t at = 12;
  while (at < size && query[at] != 0) {
    const std::size_t length = query[at];
    // A compressed label (top two bits set) or one running past the query ends parsing with no
    // answer.
    if ((length & 0xC0) != 0 || at + 1 + length > size) return {};
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(query + at + 1), length);
    at += 1 + length;
  }
  // The terminating zero, two bytes of type and two of class must all be present.
  if (at + 5 > size) return {};
  const std::size_t question_end = at + 5;
  const std::uint16_t type = static_cast<std::uint16_t>(query[at + 1] << 8 | query[at + 2]);

  std::vector<std::uint8_t> rdata;
  {
    std::lock_guard lock(mutex_);
    // Every name asked is recorded, whether or not it gets an answer.
    asked_.insert(Lower(name));
    if (type == kTypeA) {
      if (const auto found = a_.find(Lower(name)); found != a_.end()) {
        rdata.resize(4);
        ::inet_pton(AF_INET, found->second.c_str(), rdata.data());
      }
    } else if (type == kTypePtr) {
      if (const auto found = ptr_.find(Lower(name)); found != ptr_.end()) {
        rdata = DnsWireName(found->second);
      }
    }
  }
  std::vector<std::uint8_t> out(query, query + 2);  // the question's id
  Put16(out, rdata.empty() ? 0x8183 : 0x8180);      // a response; NXDOMAIN without an answer
  Put16(out, 1);
  Put16(out, rdata.empty() ? 0 : 1);
  Put16(out, 0);
  Put16(out, 0);
  out.insert(out.end(), query + 12, query + question_end);
  if (!rdata.empty()) {
    // The answer's name points back to offset 12, the question's name; the TTL of 60 is written as
    // two 16-bit halves.
    Put16(out, 0xC00C);
    Put16(out, type);
    Put16(out, 1);
    Put16(out, 0);
    Put16(out, 60);
    Put16(out, static_cast<std::uint16_t>(rdata.size()));
    out.insert(out.end(), rdata.begin(), rdata.end());
  }
  return out;
}

void DnsTestServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // A stop request ends the loop even when a query is also waiting.
    if (fds[1].revents != 0) return;
    std::uint8_t query[1500];
    sockaddr_in from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n <= 0) continue;
    ++questions_;
    const std::vector<std::uint8_t> answer = Answer(query, static_cast<std::size_t>(n));
    // A silent server still counts and parses each question but sends nothing back.
    if (silent_ || answer.empty()) continue;
    ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
  }
}

}  // namespace lumacap::fixtures
