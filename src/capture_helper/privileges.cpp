#include "capture_helper/privileges.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace lumacap::helper {

namespace {

// The raw system calls: the helper links no capability library.
using CapData = __user_cap_data_struct[_LINUX_CAPABILITY_U32S_3];

int CapGet(CapData& data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return static_cast<int>(syscall(SYS_capget, &header, &data[0]));
}

int CapSet(const CapData& data) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  return static_cast<int>(syscall(SYS_capset, &header, &data[0]));
}

SetupFailure FromErrno(const char* step) {
  const int code = errno;
  return Failure(step, code, ErrnoText(code));
}

// The highest capability this kernel knows, found without reading a file:
// PR_CAPBSET_READ fails past it.
int LastCapability() {
  int last = -1;
  while (last + 1 < 32 * _LINUX_CAPABILITY_U32S_3 && prctl(PR_CAPBSET_READ, last + 1, 0, 0, 0) >= 0)
    ++last;
  return last;
}

std::optional<SetupFailure> DropIds() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0) return FromErrno("getresuid()");
  if (getresgid(&rgid, &egid, &sgid) != 0) return FromErrno("getresgid()");
  // Groups first: once the user id is given up, the group can no longer be.
  if ((egid != rgid || sgid != rgid) && setresgid(rgid, rgid, rgid) != 0) {
    return FromErrno("setresgid()");
  }
  if ((euid != ruid || suid != ruid) && setresuid(ruid, ruid, ruid) != 0) {
    return FromErrno("setresuid()");
  }
  return std::nullopt;
}

std::optional<SetupFailure> DropCapabilities(int last) {
  // Only with CAP_SETPCAP (as root): an installed helper holds just the
  // capture capability and may not change its bounding set.
  for (int cap = 0; cap <= last; ++cap) {
    if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) != 1) continue;
    if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EPERM && errno != EINVAL) {
      return FromErrno("prctl(PR_CAPBSET_DROP)");
    }
  }
  const CapData none{};
  if (CapSet(none) != 0) return FromErrno("capset()");
  // Empty already with an empty permitted set; cleared for kernels that
  // would keep it. EINVAL: a kernel without ambient capabilities.
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    return FromErrno("prctl(PR_CAP_AMBIENT_CLEAR_ALL)");
  }
  return std::nullopt;
}

// Fails closed: any capability, id or flag left over is an error.
std::optional<SetupFailure> CheckNothingLeft(int last) {
  CapData data{};
  if (CapGet(data) != 0) return FromErrno("capget()");
  for (const __user_cap_data_struct& word : data) {
    if (word.effective != 0 || word.permitted != 0 || word.inheritable != 0) {
      return Failure("capget()", EPERM, "capabilities remain after dropping them");
    }
  }
  for (int cap = 0; cap <= last; ++cap) {
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) {
      return Failure("prctl(PR_CAP_AMBIENT_IS_SET)", EPERM,
                     "ambient capabilities remain after dropping them");
    }
  }
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || euid != ruid ||
      suid != ruid || egid != rgid || sgid != rgid) {
    return Failure("getresuid()", EPERM, "user or group ids remain after dropping them");
  }
  if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) {
    return Failure("prctl(PR_GET_NO_NEW_PRIVS)", EPERM, "no_new_privs is not set");
  }
  return std::nullopt;
}

}  // namespace

std::optional<SetupFailure> DropPrivileges() {
  const int last = LastCapability();
  if (std::optional<SetupFailure> failure = DropIds()) return failure;
  if (std::optional<SetupFailure> failure = DropCapabilities(last)) return failure;
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return FromErrno("prctl(PR_SET_NO_NEW_PRIVS)");
  // Not dumpable: the same user could otherwise attach to us and take the
  // packet socket, which can still send raw frames without any capability.
  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return FromErrno("prctl(PR_SET_DUMPABLE)");
  return CheckNothingLeft(last);
}

}  // namespace lumacap::helper
