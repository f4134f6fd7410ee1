#include "sockets/socket_diag.h"

#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "sockets/diag_request.h"
#include "sockets/receiving_socket.h"

namespace lumacap::sockets {

namespace {

// Requests sent together: their answers must fit the socket's receive queue
// (an answer takes about a kilobyte of it), or the kernel drops them.
constexpr std::size_t kBatch = 32;
// The kernel answers while it takes the request, so answers are there at
// once; the wait only bounds a look-up when something went wrong.
constexpr int kAnswerWaitMs = 250;
// The kernel fills a dump's datagrams up to 32 KiB.
constexpr std::size_t kBufferSize = 64 * 1024;
// Bounds on one dump of a port, which normally holds a handful of sockets.
constexpr int kDumpReads = 256;
constexpr std::size_t kDumpSockets = 4096;

}  // namespace

SocketDiag::SocketDiag() : buffer_(kBufferSize) {
  fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd_ < 0) error_ = errno;
}

SocketDiag::~SocketDiag() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FoundSocket> SocketDiag::Find(const FlowKey& key) {
  return FindAll(std::span<const FlowKey>(&key, 1)).front();
}

std::vector<std::optional<FoundSocket>> SocketDiag::FindAll(std::span<const FlowKey> keys) {
  std::vector<std::optional<FoundSocket>> found(keys.size());
  if (fd_ < 0) return found;
  std::vector<Exact> outcome(keys.size(), Exact::kUnanswered);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const FlowKey& key = keys[i];
    const bool valid =
        (key.protocol == kTcp || key.protocol == kUdp) && (key.version == 4 || key.version == 6);
    if (!valid) outcome[i] = Exact::kNoOwner;
  }
  for (std::size_t start = 0; start < keys.size(); start += kBatch) {
    AskExact(keys, start, std::min(kBatch, keys.size() - start), outcome, found);
  }
  // Sockets the kernel's own look-up does not see: bound to an interface, or
  // the listener of a connection still being set up.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (outcome[i] == Exact::kAskPort) found[i] = FindOnPort(keys[i]);
  }
  return found;
}

void SocketDiag::AskExact(std::span<const FlowKey> keys, std::size_t start, std::size_t count,
                          std::vector<Exact>& outcome,
                          std::vector<std::optional<FoundSocket>>& found) {
  const std::uint32_t first = next_sequence_;
  request_.clear();
  std::size_t pending = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t sequence = next_sequence_++;
    if (outcome[start + i] != Exact::kUnanswered) continue;  // nothing to ask
    AppendExactRequest(request_, keys[start + i], sequence);
    ++pending;
  }
  if (pending == 0 || !Send()) return;
  while (pending > 0) {
    messages_.clear();
    if (!Receive()) return;
    for (const DiagMessage& m : messages_) {
      // Answers to earlier requests (one that timed out) are left aside.
      const std::uint32_t index = m.sequence - first;
      if (index >= count || outcome[start + index] != Exact::kUnanswered) continue;
      --pending;
      const FlowKey& key = keys[start + index];
      Exact& result = outcome[start + index];
      if (m.kind == DiagMessage::Kind::kError) {
        result = m.error == ENOENT ? Exact::kAskPort : Exact::kNoOwner;
      } else if (m.kind != DiagMessage::Kind::kSocket || m.socket.local_port != key.local_port) {
        result = Exact::kAskPort;
      } else if (m.socket.inode != 0) {
        result = Exact::kFound;
        found[start + index] = FoundSocket{m.socket.inode, m.socket.uid};
      } else {
        // A closed connection waiting out its time has no owner left; one
        // being set up belongs to its listener.
        result = m.socket.state == TCP_TIME_WAIT ? Exact::kNoOwner : Exact::kAskPort;
      }
    }
  }
}

std::optional<FoundSocket> SocketDiag::FindOnPort(const FlowKey& key) {
  sockets_.clear();
  // IPv4 flows may belong to an IPv6 socket that takes both.
  if (key.version == 4) DumpPort(AF_INET, key.protocol, key.local_port);
  DumpPort(AF_INET6, key.protocol, key.local_port);
  const DiagSocket* best = ChooseReceivingSocket(key, sockets_);
  if (best == nullptr) return std::nullopt;
  return FoundSocket{best->inode, best->uid};
}

void SocketDiag::DumpPort(std::uint8_t family, std::uint8_t protocol, std::uint16_t port) {
  const std::uint32_t sequence = next_sequence_++;
  request_.clear();
  AppendPortDumpRequest(request_, family, protocol, port, sequence);
  if (!Send()) return;
  for (int reads = 0; reads < kDumpReads; ++reads) {
    messages_.clear();
    if (!Receive()) return;
    for (const DiagMessage& m : messages_) {
      if (m.sequence != sequence) continue;
      if (m.kind != DiagMessage::Kind::kSocket) return;  // done, or refused
      if (sockets_.size() < kDumpSockets) sockets_.push_back(m.socket);
    }
  }
}

bool SocketDiag::Send() {
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const ssize_t sent = ::sendto(fd_, request_.data(), request_.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    if (sent == static_cast<ssize_t>(request_.size())) return true;
    if (sent >= 0 || errno != EINTR) return false;
  }
  return false;
}

bool SocketDiag::Receive() {
  for (int attempt = 0; attempt < 3; ++attempt) {
    pollfd ready{fd_, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kAnswerWaitMs);
    if (polled == 0) return false;
    if (polled < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sockaddr_nl sender{};
    iovec space{buffer_.data(), buffer_.size()};
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &space;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd_, &message, MSG_DONTWAIT);
    if (received < 0) {
      // ENOBUFS: the queue overflowed and answers were lost; read on, the
      // requests that lost theirs stay unanswered.
      if (errno == EINTR || errno == EAGAIN || errno == ENOBUFS) continue;
      return false;
    }
    // Only the kernel's answers count.
    if (message.msg_namelen < sizeof sender || sender.nl_pid != 0) continue;
    ParseDiagAnswer(
        std::span<const std::uint8_t>(buffer_.data(), static_cast<std::size_t>(received)),
        (message.msg_flags & MSG_TRUNC) != 0, messages_);
    return true;
  }
  return false;
}

}  // namespace lumacap::sockets
