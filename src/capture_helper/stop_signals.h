#pragma once

#include <pcap/pcap.h>

namespace lumacap::helper {

// SIGTERM, SIGINT and SIGHUP (and SIGTERM as the parent-death signal) end
// the capture cleanly: the handler only sets a flag and breaks libpcap's
// read loop. Also ignores SIGPIPE (a closed standard output is seen as
// EPIPE) and unblocks the three, which a parent may have left blocked.
void InstallStopHandlers();

// The handle whose read a stop signal breaks; nullptr: none yet.
void BreakOnStop(pcap_t* handle);

bool StopRequested();

// Whether the frames still in the kernel's buffer are wanted: after SIGINT or
// SIGHUP (someone at a terminal reads on), not after SIGTERM, with which the
// program ends a capture it no longer reads (a Stop, or its own death).
bool DrainRequested();

}  // namespace lumacap::helper
