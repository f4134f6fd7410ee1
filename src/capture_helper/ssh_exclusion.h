#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumacap::helper {

// The environment variable in which the SSH server tells the command it runs
// which connection carries it: "CLIENT_IP CLIENT_PORT SERVER_IP SERVER_PORT".
inline constexpr const char* kSshConnectionVariable = "SSH_CONNECTION";
// Longer values are no connection's: they are not even kept.
inline constexpr std::size_t kMaxSshConnection = 200;

// The outcome of reading that variable: the filter that leaves the
// connection out, or why there is none.
struct SshExclusion {
  // "not (tcp and host A and port P and host B and port Q)", or with
  // `whole_client` "not (tcp and host A and host B and port Q)"
  std::string filter;
  std::string error;  // set when the value is missing or not four strict fields
};

// Parses the variable's value strictly: exactly four fields, one space
// apart; the addresses as inet_pton reads them (IPv4 or IPv6) and written
// again by inet_ntop; the ports decimal, 1 to 65535. Nothing of the text
// reaches the filter but what those calls made of it. `value` is null when
// the variable is not set.
// `whole_client`: every TCP connection between the client's address and the
// server's SSH port is left out, not only this one.
SshExclusion ParseSshConnection(const char* value, bool whole_client = false);

}  // namespace lumacap::helper
