#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/atomic_file_writer.h"
#include "core/packet_list.h"

namespace lumacap {

// The first line of an export: the six list column captions, then the two
// payload columns, tab-separated.
inline constexpr std::string_view kExportHeader =
    "Time stamp\tSource\tDestination\tLength\tProtocol\tInfo\tData length\tData\r\n";

// Writes the captured rows to a tab-separated file: the header, then for each
// row the six list texts, the payload length and the escaped payload, every
// line ending in CR LF. rows is the number of rows the view shows (-1, or any
// negative count: every record in the store). The store stays locked while
// the rows are written.
//
// All or nothing: the file appears, or replaces an existing one, only when
// every byte was written. A row without a record behind it, a file that cannot
// be created, a failed write or a full disk returns ok = false with a reason,
// leaves an existing file as it was and leaves no temporary file behind.
FileResult ExportPackets(const std::string& path, const PacketList& list, std::int32_t rows = -1);

// What the user is told when an export fails.
std::string ExportFailureMessage(const std::string& reason);

}  // namespace lumacap
