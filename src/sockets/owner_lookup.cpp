/*
 * Finds who owns a flow's socket. SocketDiag gives the socket's inode and uid, and Describe asks
 * the ProcessMap for a process holding that inode. When a process is found, the owner gets its
 * pid, name and command line; otherwise it carries only the uid, shown as a user.
 */
#include "sockets/owner_lookup.h"

#include "sockets/owner_text.h"

namespace lumacap::sockets {

OwnerLookup::OwnerLookup(std::string proc_root, ProcessMap::Clock clock)
    : processes_(std::move(proc_root), std::move(clock)) {}

std::optional<SocketOwner> OwnerLookup::Find(const FlowKey& key) {
  const std::optional<FoundSocket> socket = diag_.Find(key);
  if (!socket) return std::nullopt;
  return Describe(*socket);
}

std::vector<std::optional<SocketOwner>> OwnerLookup::FindAll(std::span<const FlowKey> keys) {
  const std::vector<std::optional<FoundSocket>> sockets = diag_.FindAll(keys);
  std::vector<std::optional<SocketOwner>> owners(sockets.size());
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    // Keys with no socket stay empty at the same index, so owners lines up with keys.
    if (sockets[i]) owners[i] = Describe(*sockets[i]);
  }
  return owners;
}

SocketOwner OwnerLookup::Describe(const FoundSocket& socket) {
  SocketOwner owner;
  owner.inode = socket.inode;
  owner.uid = socket.uid;
  if (const std::optional<ProcessInfo> process = processes_.Find(socket.inode)) {
    owner.pid = process->pid;
    owner.name = DisplayText(process->name, kOwnerNameLimit);
    owner.command_line = DisplayText(process->command_line, ProcessMap::kCommandLineLimit);
    owner.text = ProcessOwnerText(process->name, process->pid);
  } else {
    owner.text = UserOwnerText(socket.uid);
  }
  return owner;
}

}  // namespace lumacap::sockets
