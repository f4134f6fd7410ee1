/*
 * Writes the whole packet store into a file that appears only when complete. An AtomicFileWriter
 * owns the byte buffer and the file, and a PcapRecordWriter formats the header and each record
 * into that buffer. Commit then publishes the file or reports the first failure.
 */
#include "capture/pcap_save.h"

#include <exception>

#include "capture/pcap_record_writer.h"
#include "core/atomic_file_writer.h"

namespace lumacap {

FileResult SaveCapture(const std::string& path, const PacketList& list,
                       const ProgramTable* programs) try {
  AtomicFileWriter writer;
  FileResult opened = writer.Open(path, AtomicFileWriter::NewFile::Private);
  if (!opened.ok) return opened;
  const RecordFormat format = RecordFormatFor(path);
  // Only pcapng carries comments, so a pcap save never looks up programs.
  if (format != RecordFormat::Pcapng) programs = nullptr;
  PcapRecordWriter pcap(writer.Buffer(), format);
  if (!pcap.Open()) {
    writer.Fail(pcap.reason());
    return writer.Commit();
  }
  {
    auto locked = list.LockList();
    const std::int32_t count = locked.Count();
    // The loop also stops once a flush has marked the writer failed.
    for (std::int32_t row = 0; row < count && !writer.failed(); ++row) {
      const listview_data& record = *locked.Get(row);
      std::shared_ptr<const ProgramInfo> program;
      if (programs != nullptr) program = programs->Get(record.Program());
      // A record whose program is unknown is written without a comment.
      if (!pcap.Dump(record, program ? std::string_view(program->text) : std::string_view())) {
        writer.Fail(pcap.reason());
        break;
      }
      // Passes a full buffer on to the file, so the store never has to fit in memory at once.
      writer.FlushIfFull();
    }
  }
  return writer.Commit();
} catch (const std::exception& e) {
  // Out of memory: the writer has removed its temporary file and the lock
  // is released.
  return {false, e.what()};
}

std::string SaveCaptureFailureMessage(const std::string& path, const std::string& reason) {
  return "Unable to save the capture to " + path + ": " + reason + ".";
}

}  // namespace lumacap
