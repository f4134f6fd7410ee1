/*
 * Turns the SSH server's connection variable into a filter that leaves that connection out, or
 * into the reason there is none. The value is split on single spaces. Addresses are rewritten by
 * inet_ntop after inet_pton accepts them, and ports are checked digit by digit, so the filter
 * holds only those rewritten pieces. Any bad field refuses the whole value with one message.
 */
#include "capture_helper/ssh_exclusion.h"

#include <arpa/inet.h>

#include <cstring>
#include <vector>

namespace lumacap::helper {

namespace {

// An address in its canonical text, or nothing.
std::optional<std::string> CanonicalAddress(const std::string& text) {
  unsigned char bytes[16];
  char out[INET6_ADDRSTRLEN] = {};
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) {
    if (inet_ntop(AF_INET, bytes, out, sizeof out) == nullptr) return std::nullopt;
    return std::string(out);
  }
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
    if (inet_ntop(AF_INET6, bytes, out, sizeof out) == nullptr) return std::nullopt;
    return std::string(out);
  }
  return std::nullopt;
}

std::optional<unsigned> Port(const std::string& text) {
  // Five digits keep the value at most 99999, so it never overflows; 65536 passes this check and
  // is refused below.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return value;
}

SshExclusion Refused(std::string why) {
  SshExclusion result;
  result.error = std::move(why);
  return result;
}

}  // namespace

SshExclusion ParseSshConnection(const char* value, bool whole_client) {
  if (value == nullptr) {
    return Refused(std::string(kSshConnectionVariable) +
                   " is not set, so the SSH connection cannot be left out of the capture");
  }
  // Reads at most one byte past the limit, so a longer value counts as too long without being
  // scanned to its end.
  const std::size_t length = strnlen(value, kMaxSshConnection + 1);
  const std::string malformed = std::string(kSshConnectionVariable) +
                                " is not \"CLIENT_IP CLIENT_PORT SERVER_IP SERVER_PORT\", so the "
                                "SSH connection cannot be left out of the capture";
  if (length > kMaxSshConnection) return Refused(malformed);
  // Each space opens a new field, so doubled, leading or trailing spaces leave an empty field,
  // which then fails to parse.
  std::vector<std::string> fields(1);
  for (std::size_t i = 0; i < length; ++i) {
    if (value[i] == ' ') {
      fields.emplace_back();
    } else {
      fields.back().push_back(value[i]);
    }
  }
  if (fields.size() != 4) return Refused(malformed);
  const std::optional<std::string> client = CanonicalAddress(fields[0]);
  const std::optional<unsigned> client_port = Port(fields[1]);
  const std::optional<std::string> server = CanonicalAddress(fields[2]);
  const std::optional<unsigned> server_port = Port(fields[3]);
  if (!client || !client_port || !server || !server_port) return Refused(malformed);
  SshExclusion result;
  result.filter = "not (tcp and host ";
  result.filter.append(*client);
  if (!whole_client) result.filter.append(" and port ").append(std::to_string(*client_port));
  result.filter.append(" and host ")
      .append(*server)
      .append(" and port ")
      .append(std::to_string(*server_port))
      .append(")");
  return result;
}

}  // namespace lumacap::helper
