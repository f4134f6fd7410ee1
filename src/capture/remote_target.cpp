#include "capture/remote_target.h"

#include <arpa/inet.h>

#include "capture/interface_name_check.h"

namespace lumacap {

namespace {

RemoteTargetParse Refused(std::string error) {
  RemoteTargetParse parse;
  parse.error = std::move(error);
  return parse;
}

// Refuses space, every control byte, DEL and every byte from 0x80, which the unsigned cast keeps
// above 0x7f.
bool PlainByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte < 0x7f;
}

bool HostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

}  // namespace

std::string RemoteTarget::Label() const {
  // An IPv6 host is bracketed so its colons are not read as the interface separator: host
  // "fe80::1" with interface "eth0" gives "[fe80::1]:eth0".
  std::string label = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!interface.empty()) label.append(":").append(interface);
  return label;
}

std::string RemoteTarget::SshCommandLine() const {
  std::string line = "ssh ";
  if (port != 0) line.append("-p ").append(std::to_string(port)).append(" ");
  if (!user.empty()) line.append(user).append("@");
  line.append(host);
  return line;
}

bool IsRemoteTarget(std::string_view text) {
  // substr clamps to the text's length, so a text shorter than the scheme compares unequal instead
  // of throwing.
  return text.substr(0, kRemoteScheme.size()) == kRemoteScheme;
}

RemoteTargetParse ParseRemoteTarget(std::string_view text) {
  if (!IsRemoteTarget(text))
    return Refused("a remote capture is ssh://[USER@]HOST[:PORT][/INTERFACE]");
  for (const char c : text) {
    if (!PlainByte(c)) {
      return Refused("the remote capture " +
                     std::string(text.substr(0, 200))
                         .append(" contains whitespace, a control byte or a byte outside ASCII"));
    }
  }
  std::string_view rest = text.substr(kRemoteScheme.size());
  RemoteTarget target;
  const std::size_t slash = rest.find('/');
  if (slash != std::string_view::npos) {
    target.interface = std::string(rest.substr(slash + 1));
    rest = rest.substr(0, slash);
    if (const auto bad = CheckInterfaceName(target.interface)) {
      return Refused("the remote capture's " + *bad);
    }
  }
  // The last "@" splits off the user, so "a@b@web1" gives the user "a@b", which the check below
  // refuses.
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    target.user = std::string(rest.substr(0, at));
    rest = rest.substr(at + 1);
    if (target.user.empty()) return Refused("the remote capture's user name is empty");
    if (target.user[0] == '-') return Refused("the remote capture's user name begins with \"-\"");
    if (target.user.find_first_of("@:/") != std::string::npos) {
      return Refused("the remote capture's user name contains \"@\", \":\" or \"/\"");
    }
  }
  std::string_view port;
  // A bracketed host must parse as IPv6, and only ":PORT" may follow its "]": "[::1]:2222" gives
  // host "::1" and port "2222".
  if (!rest.empty() && rest[0] == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos)
      return Refused("the remote capture's host lacks its \"]\"");
    target.host = std::string(rest.substr(1, close - 1));
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, target.host.c_str(), bytes) != 1) {
      return Refused("the remote capture's host between brackets is no IPv6 address");
    }
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':')
        return Refused("the remote capture's host is followed by more than a port");
      port = rest.substr(1);
      if (port.empty()) return Refused("the remote capture's port is empty");
    }
  } else {
    // Without brackets the first colon starts the port, so "::1" leaves an empty host, refused
    // below.
    const std::size_t colon = rest.find(':');
    target.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = rest.substr(colon + 1);
      if (port.empty()) return Refused("the remote capture's port is empty");
    }
    for (const char c : target.host) {
      if (!HostByte(c)) {
        return Refused("the remote capture's host contains \"" + std::string(1, c) +
                       "\"; a host is a name, an IPv4 address or an IPv6 address in [...]");
      }
    }
  }
  if (target.host.empty()) return Refused("the remote capture's host is empty");
  if (target.host[0] == '-') return Refused("the remote capture's host begins with \"-\"");
  if (!port.empty()) {
    unsigned value = 0;
    // More than five characters is refused before any arithmetic, so value stays at most 99999 and
    // cannot overflow; "65536" parses and is then refused by the range check.
    bool digits = port.size() <= 5;
    for (const char c : port) {
      if (c < '0' || c > '9') digits = false;
      if (digits) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!digits || value == 0 || value > 65535) {
      return Refused("the remote capture's port " + std::string(port) +
                     " is not a number from 1 to 65535");
    }
    target.port = static_cast<std::uint16_t>(value);
  }
  RemoteTargetParse parse;
  parse.target = std::move(target);
  return parse;
}

}  // namespace lumacap
