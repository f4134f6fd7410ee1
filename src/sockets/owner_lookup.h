#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sockets/flow_key.h"
#include "sockets/process_map.h"
#include "sockets/socket_diag.h"

namespace lumacap::sockets {

// Who owns a flow's socket, with the texts a row shows.
struct SocketOwner {
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;     // the socket's owner
  pid_t pid = 0;             // 0 when no process holding it is readable by this user
  std::string name;          // the process's name, as DisplayText shows it
  std::string command_line;  // its command line, as DisplayText shows it
  std::string text;          // "name (pid)", else "user NAME"
};

// The kernel's socket diagnostics, then /proc, for one flow or a burst of
// them. Nothing is kept between look-ups but the process map's last scan.
// One object per thread: it is not safe to share.
class OwnerLookup {
 public:
  // `proc_root` and `clock` as for ProcessMap.
  explicit OwnerLookup(std::string proc_root = "/proc", ProcessMap::Clock clock = {});

  // The errno of opening the netlink socket; 0 when it is open.
  int error() const { return diag_.error(); }

  // Nothing when no socket of this network namespace takes the flow.
  std::optional<SocketOwner> Find(const FlowKey& key);
  std::vector<std::optional<SocketOwner>> FindAll(std::span<const FlowKey> keys);

 private:
  SocketOwner Describe(const FoundSocket& socket);

  SocketDiag diag_;
  ProcessMap processes_;
};

}  // namespace lumacap::sockets
