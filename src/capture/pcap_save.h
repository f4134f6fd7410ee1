#pragma once

#include <string>

#include "core/file_result.h"
#include "core/packet_list.h"
#include "core/program_table.h"

namespace lumacap {

// Saves the records in the store, in order, as a pcap file (the format of
// pcap_record_writer.h), so that any capture tool can open what was captured.
// A name ending in .pcapng saves pcapng, each packet with its record's
// program in `programs` (when given) as its comment. The store stays locked
// while the records are written.
//
// All or nothing, as the export: the file appears, or replaces an existing
// one, only when every byte was written. A file that cannot be created, a
// failed write or a full disk returns ok = false with a strerror-style
// reason, leaves an existing file as it was and leaves no temporary file.
FileResult SaveCapture(const std::string& path, const PacketList& list,
                       const ProgramTable* programs = nullptr);

// What the user is told when a save fails.
std::string SaveCaptureFailureMessage(const std::string& path, const std::string& reason);

}  // namespace lumacap
