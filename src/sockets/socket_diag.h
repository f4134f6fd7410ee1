#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sockets/diag_answer.h"
#include "sockets/flow_key.h"

namespace lumacap::sockets {

// The socket a flow belongs to, as the kernel names it.
struct FoundSocket {
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;  // the socket's owner

  bool operator==(const FoundSocket&) const = default;
};

// Asks the kernel's socket diagnostics (a netlink socket; no privilege
// needed) which socket of this network namespace takes a flow's datagrams.
// One object per thread: it is not safe to share.
class SocketDiag {
 public:
  SocketDiag();
  ~SocketDiag();
  SocketDiag(const SocketDiag&) = delete;
  SocketDiag& operator=(const SocketDiag&) = delete;

  // The errno of opening the netlink socket; 0 when it is open. Without it
  // every look-up finds nothing.
  int error() const { return error_; }

  // The socket of the flow: the one connected to both ends, else a listener
  // or unconnected socket on the local port that takes the flow. Nothing when
  // no socket takes it, when the connection is closed and waits out its time
  // (no file holds such a socket), or when the kernel does not answer.
  std::optional<FoundSocket> Find(const FlowKey& key);

  // Find for each key, in order, for a burst of new flows: the requests
  // leave in batches, each sent before its answers are read.
  std::vector<std::optional<FoundSocket>> FindAll(std::span<const FlowKey> keys);

 private:
  // What an exact request found out.
  enum class Exact : std::uint8_t { kUnanswered, kFound, kNoOwner, kAskPort };

  // Sends the exact requests of keys[start, start + count) together and
  // reads their answers into outcome and found.
  void AskExact(std::span<const FlowKey> keys, std::size_t start, std::size_t count,
                std::vector<Exact>& outcome, std::vector<std::optional<FoundSocket>>& found);
  std::optional<FoundSocket> FindOnPort(const FlowKey& key);
  // All sockets of one family and protocol on the port, into sockets_.
  void DumpPort(std::uint8_t family, std::uint8_t protocol, std::uint16_t port);
  bool Send();
  // Waits a bounded time for one datagram from the kernel; appends its
  // messages to messages_. False when none came.
  bool Receive();

  int fd_ = -1;
  int error_ = 0;
  std::uint32_t next_sequence_ = 1;
  std::vector<std::uint8_t> request_;
  std::vector<std::uint8_t> buffer_;
  std::vector<DiagMessage> messages_;
  std::vector<DiagSocket> sockets_;
};

}  // namespace lumacap::sockets
