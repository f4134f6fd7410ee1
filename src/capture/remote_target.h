#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumacap {

// A capture on another host over SSH: ssh://[USER@]HOST[:PORT][/INTERFACE].
// Every part is checked before ssh sees it: ssh would take a word that
// begins with "-" for an option, and the interface goes to the far host's
// shell.
struct RemoteTarget {
  std::string user;        // empty: ssh's own choice
  std::string host;        // a name, an IPv4 address, or an IPv6 address (given in [...])
  std::uint16_t port = 0;  // 0: ssh's own choice
  std::string interface;   // empty: the far host's automatic choice

  // How rows and messages name the source: "web1:eth0", or "web1" while the
  // far side has not said which interface it chose.
  std::string Label() const;
  // What the user types to reach the host with ssh, as advice shows it:
  // "ssh -p 2222 admin@web1".
  std::string SshCommandLine() const;
};

inline constexpr std::string_view kRemoteScheme = "ssh://";

// Whether an interface argument names a remote capture.
bool IsRemoteTarget(std::string_view text);

struct RemoteTargetParse {
  std::optional<RemoteTarget> target;
  std::string error;  // why the text was refused, naming the part
};

// Parses "ssh://[USER@]HOST[:PORT][/INTERFACE]". Refused: an empty host, a
// host or user that begins with "-", whitespace, control or non-ASCII bytes
// anywhere, a host of other characters than letters, digits, ".", "-" and
// "_" (or an IPv6 address between brackets), a user with "@", ":" or "/",
// a port that is not a number from 1 to 65535, an interface name the
// capture helper would refuse.
RemoteTargetParse ParseRemoteTarget(std::string_view text);

}  // namespace lumacap
