#include "sockets/diag_request.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>

namespace lumacap::sockets {

namespace {

// The kernel's state of a TCP connection that is still being set up; not
// among the states the C library names.
constexpr std::uint32_t kTcpNewSynRecv = 12;

struct ExactRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// Local port >= port and <= port: each comparison is an operation followed by
// one that holds the port; a failed one jumps past the end, which rejects.
struct PortFilter {
  nlattr attribute;
  inet_diag_bc_op at_least[2];
  inet_diag_bc_op at_most[2];
};

struct DumpRequest {
  nlmsghdr header;
  inet_diag_req_v2 body;
  PortFilter filter;
};

template <class Request>
void Append(std::vector<std::uint8_t>& out, const Request& request) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&request);
  out.insert(out.end(), bytes, bytes + sizeof request);
}

nlmsghdr Header(std::uint32_t length, std::uint16_t flags, std::uint32_t sequence) {
  nlmsghdr header{};
  header.nlmsg_len = length;
  header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  header.nlmsg_flags = flags;
  header.nlmsg_seq = sequence;
  return header;
}

}  // namespace

void AppendExactRequest(std::vector<std::uint8_t>& out, const FlowKey& key,
                        std::uint32_t sequence) {
  ExactRequest request{};
  request.header = Header(sizeof request, NLM_F_REQUEST, sequence);
  request.body.sdiag_family = key.version == 4 ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = key.protocol;
  request.body.idiag_states = ~0u;
  // TCP takes the socket's own end as the source. UDP's look-up takes the
  // ends as a received datagram has them: the peer's as the source.
  const bool udp = key.protocol == kUdp;
  const auto& source_address = udp ? key.remote_address : key.local_address;
  const auto& destination_address = udp ? key.local_address : key.remote_address;
  std::memcpy(request.body.id.idiag_src, source_address.data(), sizeof request.body.id.idiag_src);
  std::memcpy(request.body.id.idiag_dst, destination_address.data(),
              sizeof request.body.id.idiag_dst);
  request.body.id.idiag_sport = htons(udp ? key.remote_port : key.local_port);
  request.body.id.idiag_dport = htons(udp ? key.local_port : key.remote_port);
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  Append(out, request);
}

void AppendPortDumpRequest(std::vector<std::uint8_t>& out, std::uint8_t family,
                           std::uint8_t protocol, std::uint16_t port, std::uint32_t sequence) {
  DumpRequest request{};
  request.header = Header(sizeof request, NLM_F_REQUEST | NLM_F_DUMP, sequence);
  request.body.sdiag_family = family;
  request.body.sdiag_protocol = protocol;
  request.body.idiag_states =
      ~((1u << TCP_TIME_WAIT) | (1u << TCP_SYN_RECV) | (1u << kTcpNewSynRecv));
  request.filter.attribute.nla_len = sizeof request.filter;
  request.filter.attribute.nla_type = INET_DIAG_REQ_BYTECODE;
  constexpr auto kOp = static_cast<std::uint8_t>(sizeof(inet_diag_bc_op) * 2);
  // A failed comparison jumps to 4 bytes past the end of the program.
  request.filter.at_least[0] = {INET_DIAG_BC_S_GE, kOp, static_cast<std::uint16_t>(kOp * 2 + 4)};
  request.filter.at_least[1] = {0, 0, port};
  request.filter.at_most[0] = {INET_DIAG_BC_S_LE, kOp, static_cast<std::uint16_t>(kOp + 4)};
  request.filter.at_most[1] = {0, 0, port};
  Append(out, request);
}

}  // namespace lumacap::sockets
