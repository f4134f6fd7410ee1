/*
 * Turns the bytes of one received socket-diagnostics datagram into DiagMessage records.
 * ParseDiagAnswer walks the netlink headers and hands each socket message's payload to ReadSocket.
 * ReadSocket copies the fixed inet_diag_msg part, then lets ReadAttributes scan the attributes
 * after it for the IPv6-only flag. Each header and attribute is copied out with memcpy before its
 * fields are read, so no field is read in place from the buffer, whatever its alignment.
 */
#include "sockets/diag_answer.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "core/byte_reader.h"

namespace lumacap::sockets {

namespace {

// Offsets in struct inet_diag_msg; the ports and addresses are in network
// order, the rest in the host's.
constexpr std::size_t kSourcePort =
    offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_sport);
constexpr std::size_t kDestinationPort =
    offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_dport);

// Rounds up to a multiple of 4, netlink's alignment: 5 gives 8, and 8 stays 8.
std::size_t Aligned(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// The attributes after the fixed part; only whether an IPv6 socket takes
// IPv6 alone is read. Returns false when an attribute's length is invalid.
bool ReadAttributes(const std::uint8_t* bytes, std::size_t size, DiagSocket& socket) {
  std::size_t at = 0;
  // Bytes left over that are too few for an attribute header are ignored.
  while (size - at >= sizeof(nlattr)) {
    nlattr attribute;
    std::memcpy(&attribute, bytes + at, sizeof attribute);
    // A length below the header size would not move the reading on, and one past the end would
    // reach outside the buffer; either ends the walk with false.
    if (attribute.nla_len < sizeof(nlattr) || attribute.nla_len > size - at) return false;
    if ((attribute.nla_type & NLA_TYPE_MASK) == INET_DIAG_SKV6ONLY &&
        attribute.nla_len >= sizeof(nlattr) + 1) {
      socket.v6_only = bytes[at + sizeof(nlattr)] != 0;
    }
    // The padded length can exceed what is left for the last attribute: length 5 with 5 bytes left
    // aligns to 8. Taking the minimum keeps at no greater than size, so size - at cannot wrap
    // around.
    at += std::min(Aligned(attribute.nla_len), size - at);
  }
  return true;
}

// The socket message's payload; false when it is passed over.
bool ReadSocket(const std::uint8_t* payload, std::size_t size, DiagSocket& socket) {
  if (size < sizeof(inet_diag_msg)) return false;
  inet_diag_msg fixed;
  std::memcpy(&fixed, payload, sizeof fixed);
  // Other families are passed over; the ports are then read from the payload at their offsets as
  // network order, giving host order as DiagSocket keeps them.
  if (fixed.idiag_family != AF_INET && fixed.idiag_family != AF_INET6) return false;
  socket.family = fixed.idiag_family;
  socket.state = fixed.idiag_state;
  const std::size_t address_size = fixed.idiag_family == AF_INET ? 4 : 16;
  std::memcpy(socket.local_address.data(), fixed.id.idiag_src, address_size);
  std::memcpy(socket.remote_address.data(), fixed.id.idiag_dst, address_size);
  socket.local_port = read_be16(payload, kSourcePort);
  socket.remote_port = read_be16(payload, kDestinationPort);
  socket.interface = fixed.id.idiag_if;
  socket.uid = fixed.idiag_uid;
  socket.inode = fixed.idiag_inode;
  return ReadAttributes(payload + sizeof fixed, size - sizeof fixed, socket);
}

}  // namespace

bool ParseDiagAnswer(std::span<const std::uint8_t> datagram, bool truncated,
                     std::vector<DiagMessage>& out) {
  // A cut datagram yields no messages at all, not even its complete leading ones.
  if (truncated) return false;
  const std::uint8_t* bytes = datagram.data();
  const std::size_t size = datagram.size();
  bool well_formed = true;
  std::size_t at = 0;
  while (at < size) {
    if (size - at < sizeof(nlmsghdr)) return false;
    nlmsghdr header;
    std::memcpy(&header, bytes + at, sizeof header);
    // The same length checks as for attributes, but here a bad length ends the whole datagram,
    // since the next header's place is unknown.
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at) return false;
    const std::uint8_t* payload = bytes + at + sizeof header;
    const std::size_t payload_size = header.nlmsg_len - sizeof header;
    // This advances before the switch, so each continue below still moves on to the next message.
    at += std::min(Aligned(header.nlmsg_len), size - at);

    DiagMessage message;
    message.sequence = header.nlmsg_seq;
    switch (header.nlmsg_type) {
      case SOCK_DIAG_BY_FAMILY:
        message.kind = DiagMessage::Kind::kSocket;
        if (!ReadSocket(payload, payload_size, message.socket)) {
          well_formed = false;
          // A malformed message is left out but reading goes on, because its own length was sound;
          // the result turns false.
          continue;
        }
        break;
      case NLMSG_ERROR: {
        int error = 0;
        if (payload_size < sizeof error) {
          well_formed = false;
          continue;
        }
        std::memcpy(&error, payload, sizeof error);
        message.kind = DiagMessage::Kind::kError;
        // The kernel sends the negated errno; anything else is no errno we know.
        message.error = error <= 0 && error > INT_MIN ? -error : EPROTO;
        break;
      }
      case NLMSG_DONE:
        message.kind = DiagMessage::Kind::kDone;
        break;
      // Other message types are dropped without counting the datagram as malformed.
      default:
        continue;
    }
    out.push_back(message);
  }
  return well_formed;
}

}  // namespace lumacap::sockets
