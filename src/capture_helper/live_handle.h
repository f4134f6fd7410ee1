#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <memory>
#include <string>

#include "capture_helper/setup_failure.h"

namespace lumacap::helper {

struct PcapCloser {
  void operator()(pcap_t* handle) const { pcap_close(handle); }
};
using PcapHandle = std::unique_ptr<pcap_t, PcapCloser>;

// libpcap's buffer time-out: how long a quiet capture waits before a read
// returns, and so how long a datagram may wait before it reaches the parent.
// Short, so that a row reaches its program while the program's socket still
// exists (a short-lived exchange's process may be gone 50 ms later); a busy
// capture fills the kernel's blocks long before.
inline constexpr int kTimeoutMs = 20;
// Kernel buffer for bursts while the parent is busy.
inline constexpr int kBufferBytes = 32 * 1024 * 1024;
// Bytes of one datagram that we keep; the snapshot length adds the link
// header to this.
inline constexpr std::size_t kMaxDatagram = 8192;

// Opens `interface` (already checked) for a live capture of IPv4 and IPv6
// traffic: promiscuous, block mode with the time-out above, a link type we
// can read, the kernel filter "ip or ip6". The one step that needs the
// capability. Nothing on failure, with `failure` set to the step and the
// reason.
PcapHandle OpenLiveHandle(const std::string& interface, SetupFailure& failure);

}  // namespace lumacap::helper
