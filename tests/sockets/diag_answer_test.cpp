// The kernel's socket-diagnostics answers as crafted bytes: valid ones read
// field by field, broken ones ignored without reading past the datagram (the
// sanitizer build checks the reads).
#include "sockets/diag_answer.h"

#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace lumacap::sockets {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& out, const void* data, std::size_t size) {
  // Appends the raw bytes of a struct in host order, the way the kernel writes netlink headers.
  const std::size_t at = out.size();
  out.resize(at + size);
  std::memcpy(out.data() + at, data, size);
}

// One netlink message, padded to a multiple of 4 bytes.
Bytes Message(std::uint16_t type, std::uint32_t sequence, const Bytes& payload) {
  nlmsghdr header{};
  // nlmsg_len counts the header and the payload but not the padding added afterwards. A 1-byte
  // payload gives a length of 17 in a 20-byte message.
  header.nlmsg_len = static_cast<std::uint32_t>(sizeof header + payload.size());
  header.nlmsg_type = type;
  header.nlmsg_seq = sequence;
  Bytes out;
  Put(out, &header, sizeof header);
  out.insert(out.end(), payload.begin(), payload.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// The message with another length in its header.
Bytes WithLength(Bytes message, std::uint32_t length) {
  // Only the length field is overwritten, to build headers that disagree with the real size.
  std::memcpy(message.data() + offsetof(nlmsghdr, nlmsg_len), &length, sizeof length);
  return message;
}

Bytes Attribute(std::uint16_t type, const Bytes& value) {
  nlattr attribute{};
  // The same rule applies to attributes: a 4-byte header plus the value {1} gives nla_len 5,
  // padded to 8 bytes.
  attribute.nla_len = static_cast<std::uint16_t>(sizeof attribute + value.size());
  attribute.nla_type = type;
  Bytes out;
  Put(out, &attribute, sizeof attribute);
  out.insert(out.end(), value.begin(), value.end());
  while (out.size() % 4 != 0) out.push_back(0);
  return out;
}

// A TCP socket 192.0.2.1:443 -> 198.51.100.7:50000 of uid 1000, inode `inode`.
Bytes SocketPayload(std::uint32_t inode, std::uint8_t family = AF_INET,
                    const Bytes& attributes = {}) {
  // Value-initialized, so every field not set here is zero, including address bytes 4 to 15.
  inet_diag_msg m{};
  m.idiag_family = family;
  m.idiag_state = 1;
  // Ports go in network order. The test expects the parser to return 443 and 50000 in host order.
  m.id.idiag_sport = htons(443);
  m.id.idiag_dport = htons(50000);
  const std::uint8_t local[4] = {192, 0, 2, 1}, remote[4] = {198, 51, 100, 7};
  std::memcpy(m.id.idiag_src, local, 4);
  std::memcpy(m.id.idiag_dst, remote, 4);
  m.id.idiag_if = 3;
  m.idiag_uid = 1000;
  m.idiag_inode = inode;
  Bytes out;
  Put(out, &m, sizeof m);
  out.insert(out.end(), attributes.begin(), attributes.end());
  return out;
}

// The payload with the length of its first attribute (after the fixed part)
// replaced.
Bytes WithAttributeLength(Bytes payload, std::uint16_t length) {
  // SocketPayload appends the attributes right after inet_diag_msg, so the first attribute header
  // starts there. The payload must already contain an attribute.
  std::memcpy(payload.data() + sizeof(inet_diag_msg) + offsetof(nlattr, nla_len), &length,
              sizeof length);
  return payload;
}

Bytes ErrorPayload(int error) {
  nlmsgerr e{};
  // Only the error field is set. The echoed request header stays zero.
  e.error = error;
  Bytes out;
  Put(out, &e, sizeof e);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Parsed {
  std::vector<DiagMessage> messages;
  bool well_formed = false;
};

// Parses a copy of exactly the datagram's size, so that a read past it is
// caught by the address sanitizer.
Parsed Parse(const Bytes& datagram, bool truncated = false) {
  // A vector's capacity can exceed its size, so the parser gets a heap block of exactly the
  // datagram's size, where the first byte past the end is out of bounds.
  const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[datagram.size()]);
  std::copy(datagram.begin(), datagram.end(), exact.get());
  Parsed parsed;
  // The parser's return value is recorded as well_formed, and the messages it accepted are
  // collected in `messages`.
  parsed.well_formed = ParseDiagAnswer({exact.get(), datagram.size()}, truncated, parsed.messages);
  return parsed;
}

// "socket 5 inode 77; error 6 2; done 7"
std::string Summary(const std::vector<DiagMessage>& messages) {
  std::string text;
  for (const DiagMessage& m : messages) {
    if (!text.empty()) text += "; ";
    switch (m.kind) {
      case DiagMessage::Kind::kSocket:
        text += "socket " + std::to_string(m.sequence) + " inode " + std::to_string(m.socket.inode);
        break;
      case DiagMessage::Kind::kError:
        text += "error " + std::to_string(m.sequence) + " " + std::to_string(m.error);
        break;
      case DiagMessage::Kind::kDone:
        text += "done " + std::to_string(m.sequence);
        break;
    }
  }
  return text;
}

TEST(DiagAnswer, SocketMessageFieldsInHostOrder) {
  const Bytes v6only = Attribute(INET_DIAG_SKV6ONLY, {1});
  const Parsed p = Parse(Message(SOCK_DIAG_BY_FAMILY, 5, SocketPayload(4242, AF_INET6, v6only)));
  ASSERT_TRUE(p.well_formed);
  ASSERT_EQ(p.messages.size(), 1u);
  const DiagSocket& s = p.messages[0].socket;
  EXPECT_EQ(s.family, AF_INET6);
  EXPECT_EQ(s.state, 1);
  EXPECT_EQ(s.local_port, 443);
  EXPECT_EQ(s.remote_port, 50000);
  EXPECT_EQ(s.local_address[0], 192);
  EXPECT_EQ(s.local_address[3], 1);
  EXPECT_EQ(s.remote_address[2], 100);
  EXPECT_EQ(s.interface, 3u);
  EXPECT_EQ(s.uid, 1000u);
  EXPECT_EQ(s.inode, 4242u);
  EXPECT_TRUE(s.v6_only);

  // An IPv4 socket's addresses are 4 bytes; what follows them stays zero.
  Bytes payload = SocketPayload(1);
  // Fills bytes 4 to 15 of the source address with 0xEE. An AF_INET parse must copy only the first
  // 4, leaving local_address[4] at 0.
  std::memset(payload.data() + offsetof(inet_diag_msg, id.idiag_src) + 4, 0xEE, 12);
  const Parsed v4 = Parse(Message(SOCK_DIAG_BY_FAMILY, 1, payload));
  ASSERT_EQ(v4.messages.size(), 1u);
  EXPECT_EQ(v4.messages[0].socket.local_address[4], 0);
  EXPECT_FALSE(v4.messages[0].socket.v6_only);
}

TEST(DiagAnswer, CraftedDatagrams) {
  const Bytes socket = Message(SOCK_DIAG_BY_FAMILY, 7, SocketPayload(77));
  const Bytes done = Message(NLMSG_DONE, 9, ErrorPayload(0));
  Bytes unpadded = Message(SOCK_DIAG_BY_FAMILY, 7, Join({SocketPayload(77), {0xAB}}));
  // The payload is inet_diag_msg plus 1 byte, padded by 3. nlmsg_len still counts the extra byte,
  // so after cutting off the padding the last message ends exactly at the datagram's end.
  unpadded.resize(unpadded.size() - 3);  // the last message needs no padding
  const Bytes attributed = SocketPayload(5, AF_INET6, Attribute(INET_DIAG_SKV6ONLY, {1}));
  struct Case {
    const char* what;
    Bytes datagram;
    bool truncated;
    const char* summary;
    bool well_formed;
  };
  // Each summary lists the messages kept. well_formed turns false when any part is rejected, while
  // the whole messages before it are still kept. The error code is the negated errno, so -ENOENT
  // appears as 2, and a positive value is replaced by 71. A truncated datagram keeps nothing. A
  // length of 15 is one byte short of the 16-byte header. An unknown type is skipped but is still
  // well formed.
  const Case cases[] = {
      {"empty", {}, false, "", true},
      {"socket then done", Join({socket, done}), false, "socket 7 inode 77; done 9", true},
      {"unpadded last message", unpadded, false, "socket 7 inode 77", true},
      {"error answer", Message(NLMSG_ERROR, 8, ErrorPayload(-ENOENT)), false, "error 8 2", true},
      {"acknowledgement", Message(NLMSG_ERROR, 8, ErrorPayload(0)), false, "error 8 0", true},
      {"error that is no negated errno", Message(NLMSG_ERROR, 8, ErrorPayload(5)), false,
       "error 8 71", true},
      {"done without a payload", Message(NLMSG_DONE, 3, {}), false, "done 3", true},
      {"the kernel cut the datagram", Join({socket, done}), true, "", false},
      {"header cut short", Join({socket, Bytes(socket.begin(), socket.begin() + 10)}), false,
       "socket 7 inode 77", false},
      {"message cut short", Join({socket, Bytes(socket.begin(), socket.end() - 8)}), false,
       "socket 7 inode 77", false},
      {"length past the datagram", Join({WithLength(Message(NLMSG_DONE, 1, {}), 4096), done}),
       false, "", false},
      {"largest length", Join({WithLength(Message(NLMSG_DONE, 1, {}), 0xFFFFFFFF), done}), false,
       "", false},
      {"length below a header", Join({WithLength(Message(NLMSG_DONE, 1, {}), 15), done}), false, "",
       false},
      {"length zero", Join({WithLength(Message(NLMSG_DONE, 1, {}), 0), done}), false, "", false},
      {"socket payload too short",
       Join({Message(SOCK_DIAG_BY_FAMILY, 4, Bytes(sizeof(inet_diag_msg) - 1)), done}), false,
       "done 9", false},
      {"socket of another family",
       Join({Message(SOCK_DIAG_BY_FAMILY, 4, SocketPayload(5, AF_UNIX)), done}), false, "done 9",
       false},
      {"attribute longer than its message",
       Join({Message(SOCK_DIAG_BY_FAMILY, 4, WithAttributeLength(attributed, 200)), done}), false,
       "done 9", false},
      {"attribute of the largest length",
       Join({Message(SOCK_DIAG_BY_FAMILY, 4, WithAttributeLength(attributed, 0xFFFF)), done}),
       false, "done 9", false},
      {"attribute of length zero",
       Join({Message(SOCK_DIAG_BY_FAMILY, 4, WithAttributeLength(attributed, 0)), done}), false,
       "done 9", false},
      {"error payload too short", Join({Message(NLMSG_ERROR, 4, {1, 2}), done}), false, "done 9",
       false},
      {"unknown message type", Join({Message(NLMSG_NOOP, 4, {}), done}), false, "done 9", true},
  };
  for (const Case& c : cases) {
    // Labels each failure with the name of its case.
    SCOPED_TRACE(c.what);
    const Parsed p = Parse(c.datagram, c.truncated);
    EXPECT_EQ(Summary(p.messages), c.summary);
    EXPECT_EQ(p.well_formed, c.well_formed);
  }
}

TEST(DiagAnswer, EveryCutOfADatagramKeepsOnlyWholeMessages) {
  const Bytes datagram =
      Join({Message(SOCK_DIAG_BY_FAMILY, 1,
                    SocketPayload(10, AF_INET6, Attribute(INET_DIAG_SKV6ONLY, {0}))),
            Message(NLMSG_ERROR, 2, ErrorPayload(-ENOENT)), Message(NLMSG_DONE, 3, {})});
  // Offset where the first message ends: the total minus the error message (header plus nlmsgerr)
  // and minus the done message (a bare 16-byte header).
  const std::size_t first = datagram.size() - 2 * sizeof(nlmsghdr) - sizeof(nlmsgerr);
  for (std::size_t size = 0; size <= datagram.size(); ++size) {
    SCOPED_TRACE(size);
    const Parsed p = Parse(Bytes(datagram.begin(), datagram.begin() + static_cast<long>(size)));
    const std::size_t second = first + sizeof(nlmsghdr) + sizeof(nlmsgerr);
    std::size_t whole = 0;
    // Counts the messages that lie wholly inside the cut. The done message is counted only at full
    // size, because it ends the datagram.
    if (size >= first) whole = 1;
    if (size >= second) whole = 2;
    if (size == datagram.size()) whole = 3;
    EXPECT_EQ(p.messages.size(), whole);
    // Well formed only when the cut falls exactly on a message boundary. Any partial trailing
    // message makes it false.
    EXPECT_EQ(p.well_formed, size == 0 || size == first || size == second || whole == 3);
  }
}

}  // namespace
}  // namespace lumacap::sockets
