#include "capture/interface_name_check.h"

#include <net/if.h>

namespace lumacap {

std::optional<std::string> CheckInterfaceName(std::string_view name) {
  if (name.empty()) return "interface name is empty";
  if (name.size() > IFNAMSIZ - 1) {
    return "interface name too long (at most " + std::to_string(IFNAMSIZ - 1) + " bytes)";
  }
  if (name == "." || name == "..") return "interface name cannot be \".\" or \"..\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "interface name contains a control byte";
    if (byte >= 0x80) return "interface name contains a byte outside ASCII";
    if (byte == ' ') return "interface name contains a space";
    // The kernel refuses both in a name; libpcap would read them as a path
    // or a remote source.
    if (byte == '/') return "interface name contains '/'";
    if (byte == ':') return "interface name contains ':'";
  }
  return std::nullopt;
}

}  // namespace lumacap
