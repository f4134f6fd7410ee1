#pragma once

#include <cstdint>
#include <string>

#include "capture/thread_sniffer.h"

namespace lumacap {

// What reading a capture file came to, in words a user can trust: the frames
// read, the rows the store kept of those it stored (it keeps the newest), the
// frames without an IP datagram, and whether the read was cancelled, so that
// a cancelled read or a trimmed store is never taken for the whole file:
//   "1,000,000 frames read, newest 99,989 of 1,000,000 kept"
//   "cancelled after 5,000 frames, 4,990 rows, 10 without an IP datagram"
std::string FileReadAccount(const CaptureStats& stats, std::uint64_t rows_kept, bool cancelled);

// 1234567 as "1,234,567".
std::string GroupedNumber(std::uint64_t value);

}  // namespace lumacap
