/*
 * Writes the packet list to a tab-separated file through AtomicFileWriter. ExportPackets opens the
 * writer and writes the caption line. Then, under the list's lock, AppendRow formats each row
 * straight into the writer's buffer, which is flushed when full, and the loop stops at the first
 * failure. Commit gives the result.
 */
#include "core/export/export_file.h"

#include <charconv>
#include <exception>

#include "core/payload_text.h"

namespace lumacap {

namespace {

void AppendNumber(std::string& out, std::int64_t value) {
  // 24 bytes hold any 64-bit value with its sign, so to_chars cannot run out of room.
  char digits[24];
  const auto res = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(res.ptr - digits));
}

void AppendRow(std::string& out, const listview_data& record, const ProgramTable* programs,
               const std::vector<std::string>* sources) {
  AppendColumnTexts(out, record);
  out.push_back('\t');
  const TZQPacketData data = record.Data();
  AppendNumber(out, data.GetDataLength());
  out.push_back('\t');
  AppendFormattedPayload(out, data.GetData(), data.GetDataLength());
  if (sources != nullptr) {
    out.push_back('\t');
    // An index past the names leaves the column empty, so the line keeps its column count.
    if (record.SourceIndex() < sources->size()) out.append((*sources)[record.SourceIndex()]);
  }
  if (programs != nullptr) {
    out.push_back('\t');
    // The look-up's texts hold no tab or line end.
    if (const auto program = programs->Get(record.Program())) out.append(program->text);
  }
  out.append("\r\n");
}

}  // namespace

FileResult ExportPackets(const std::string& path, const PacketList& list, std::int32_t rows,
                         const ProgramTable* programs,
                         const std::vector<std::string>* sources) try {
  AtomicFileWriter writer;
  FileResult opened = writer.Open(path, AtomicFileWriter::NewFile::Private);
  if (!opened.ok) return opened;
  if (programs == nullptr && sources == nullptr) {
    writer.Append(kExportHeader);
  } else {
    // The same captions with the further ones last.
    writer.Append(kExportHeader.substr(0, kExportHeader.size() - 2));
    if (sources != nullptr) writer.Append("\tCapture source");
    if (programs != nullptr) writer.Append("\tProgram");
    writer.Append("\r\n");
  }
  {
    auto locked = list.LockList();
    const std::int64_t count = rows < 0 ? locked.Count() : rows;
    // The loop also stops once the writer has failed, so a full disk ends the export at the next
    // row.
    for (std::int64_t row = 0; row < count && !writer.failed(); ++row) {
      const listview_data* record = locked.Get(row);
      if (record == nullptr) {
        std::string reason = "No record for row ";
        AppendNumber(reason, row);
        writer.Fail(std::move(reason));
        break;
      }
      AppendRow(writer.Buffer(), *record, programs, sources);
      writer.FlushIfFull();
    }
  }
  return writer.Commit();
} catch (const std::exception& e) {
  // Out of memory while a row was formatted: the writer has removed its
  // temporary file and the lock is released.
  return {false, e.what()};
}

std::string ExportFailureMessage(const std::string& reason) {
  return "Unable to export. Exception: " + reason + ".";
}

}  // namespace lumacap
