#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file_writer.h"
#include "core/packet_columns.h"
#include "core/packet_list.h"
#include "core/program_table.h"

namespace lumacap {

namespace export_header_detail {
inline constexpr std::string_view kPayloadCaptions = "\tData length\tData\r\n";
// Built when compiled, so the header costs nothing and stays a constant.
inline constexpr auto kText = [] {
  constexpr std::size_t length = [] {
    std::size_t n = kPayloadCaptions.size() + kPacketColumns.size() - 1;
    for (const PacketColumn& column : kPacketColumns) n += column.caption.size();
    return n;
  }();
  std::array<char, length> text{};
  std::size_t at = 0;
  const auto put = [&text, &at](std::string_view part) {
    for (const char c : part) text[at++] = c;
  };
  for (std::size_t i = 0; i < kPacketColumns.size(); ++i) {
    if (i != 0) put("\t");
    put(kPacketColumns[i].caption);
  }
  put(kPayloadCaptions);
  return text;
}();
}  // namespace export_header_detail

// The first line of an export: the list's column captions, then the two
// payload columns, tab-separated.
inline constexpr std::string_view kExportHeader(export_header_detail::kText.data(),
                                                export_header_detail::kText.size());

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
//
// With `sources`, each line ends in one more column, "Capture source": the
// name of the row's source (its SourceIndex in `sources`). With `programs`,
// after it, one more, "Program": the text of the row's program in that table
// (empty when unknown). Without either the file is exactly as above.
FileResult ExportPackets(const std::string& path, const PacketList& list, std::int32_t rows = -1,
                         const ProgramTable* programs = nullptr,
                         const std::vector<std::string>* sources = nullptr);

// What the user is told when an export fails.
std::string ExportFailureMessage(const std::string& reason);

}  // namespace lumacap
