#include "capture/pcap_record_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>

#include "capture/capture_source.h"
#include "capture/pcapng_format.h"
#include "core/file_result.h"
#include "lumacap/version.h"

namespace lumacap {

namespace {
// The longest original length a record may state. Readers take no packet
// longer than the largest snapshot length they support (262144 bytes) and
// refuse a record that claims more as a damaged header: tcpdump prints
// "Invalid header" in its place. Only an IPv6 jumbogram is longer; its record
// states this much, still more than the 8192 bytes it keeps.
constexpr std::uint32_t kLongestOriginalLength = 262144;

// The link type's number in a file, which pcapng states where pcap's header
// has libpcap write it.
constexpr std::uint16_t kRawLinkTypeInFiles = 101;

void Put16(std::string& out, std::uint16_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void Put32(std::string& out, std::uint32_t value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutPadded(std::string& out, std::string_view bytes) {
  out.append(bytes);
  out.append(pcapng::Padded(static_cast<std::uint32_t>(bytes.size())) - bytes.size(), '\0');
}

// An option of `value.size()` bytes, padded.
void PutOption(std::string& out, std::uint16_t code, std::string_view value) {
  Put16(out, code);
  Put16(out, static_cast<std::uint16_t>(value.size()));
  PutPadded(out, value);
}

// Closes the block that starts at `start`: the end of its options, and its
// length at both ends.
void EndBlock(std::string& out, std::size_t start, bool options) {
  if (options) {
    Put16(out, pcapng::kEndOfOptions);
    Put16(out, 0);
  }
  const auto length = static_cast<std::uint32_t>(out.size() - start + 4);
  std::memcpy(out.data() + start + 4, &length, sizeof length);
  Put32(out, length);
}

std::string_view CutComment(std::string_view comment) {
  return comment.substr(0, std::min(comment.size(), kLongestComment));
}

void AppendPcapngHeader(std::string& out) {
  std::size_t start = out.size();
  Put32(out, pcapng::kSectionHeader);
  Put32(out, 0);  // the length, once known
  Put32(out, pcapng::kByteOrderMagic);
  Put16(out, 1);  // version 1.0
  Put16(out, 0);
  Put32(out, 0xFFFFFFFFu);  // the section's length is not given
  Put32(out, 0xFFFFFFFFu);
  const std::string writer = std::string(kAppTitle) + " " + std::to_string(kVersionMajor) + "." +
                             std::to_string(kVersionMinor) + "." + std::to_string(kVersionRelease);
  PutOption(out, pcapng::kUserApplication, writer);
  EndBlock(out, start, true);

  // Microsecond time stamps are the interface's default: no option.
  start = out.size();
  Put32(out, pcapng::kInterfaceDescription);
  Put32(out, 0);
  Put16(out, kRawLinkTypeInFiles);
  Put16(out, 0);
  Put32(out, static_cast<std::uint32_t>(CaptureSource::kMaxDatagram));
  EndBlock(out, start, false);
}
}  // namespace

RecordFormat RecordFormatFor(std::string_view path) {
  constexpr std::string_view kEnding = ".pcapng";
  if (path.size() < kEnding.size()) return RecordFormat::Pcap;
  const std::string_view end = path.substr(path.size() - kEnding.size());
  const bool same = std::equal(end.begin(), end.end(), kEnding.begin(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
  return same ? RecordFormat::Pcapng : RecordFormat::Pcap;
}

void AppendPcapngPacket(std::string& out, const listview_data& record, std::string_view comment) {
  const pcap_pkthdr header = SavedPacketHeader(record);
  const std::size_t start = out.size();
  Put32(out, pcapng::kEnhancedPacket);
  Put32(out, 0);
  Put32(out, 0);  // the one interface
  const std::uint64_t micros = static_cast<std::uint64_t>(header.ts.tv_sec) * 1000000u +
                               static_cast<std::uint64_t>(header.ts.tv_usec);
  Put32(out, static_cast<std::uint32_t>(micros >> 32));
  Put32(out, static_cast<std::uint32_t>(micros));
  Put32(out, header.caplen);
  Put32(out, header.len);
  const u_char* bytes = record.Captured().GetData();
  PutPadded(out, bytes != nullptr
                     ? std::string_view(reinterpret_cast<const char*>(bytes), header.caplen)
                     : std::string_view());
  comment = CutComment(comment);
  if (!comment.empty()) PutOption(out, pcapng::kComment, comment);
  EndBlock(out, start, !comment.empty());
}

void AddPcapngComment(std::string& out, std::size_t size, std::string_view comment) {
  comment = CutComment(comment);
  if (comment.empty() || size < 4 || size > out.size()) return;
  const std::size_t start = out.size() - size;
  out.resize(out.size() - 4);  // the block's closing length
  PutOption(out, pcapng::kComment, comment);
  EndBlock(out, start, true);
}

pcap_pkthdr SavedPacketHeader(const listview_data& record) {
  const TZQPacketData captured = record.Captured();
  const auto bytes = static_cast<std::uint32_t>(std::max(captured.GetDataLength(), 0));
  const auto wire = static_cast<std::uint32_t>(std::max(record.Length(), 0));
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(record.Time().sec);
  header.ts.tv_usec = static_cast<suseconds_t>(record.Time().usec);
  header.caplen = std::min<std::uint32_t>(bytes, CaptureSource::kMaxDatagram);
  // A datagram cut by the capture is longer on the wire than its bytes;
  // one whose header claims less than arrived was as long as its bytes.
  header.len = std::max(std::min(wire, kLongestOriginalLength), bytes);
  return header;
}

PcapRecordWriter::~PcapRecordWriter() { Close(); }

ssize_t PcapRecordWriter::WriteCookie(void* cookie, const char* data, std::size_t size) {
  try {
    static_cast<std::string*>(cookie)->append(data, size);
    return static_cast<ssize_t>(size);
  } catch (const std::exception&) {
    errno = ENOMEM;
    return -1;
  }
}

bool PcapRecordWriter::Open() {
  Close();
  reason_.clear();
  if (format_ == RecordFormat::Pcapng) {
    try {
      AppendPcapngHeader(out_);
      opened_ = true;
      return true;
    } catch (const std::exception&) {
      reason_ = ErrnoText(ENOMEM);
      return false;
    }
  }
  dead_ = pcap_open_dead_with_tstamp_precision(
      kSavedLinkType, static_cast<int>(CaptureSource::kMaxDatagram), PCAP_TSTAMP_PRECISION_MICRO);
  if (dead_ == nullptr) {
    reason_ = ErrnoText(ENOMEM);
    return false;
  }
  cookie_io_functions_t functions{};
  functions.write = &PcapRecordWriter::WriteCookie;
  errno = 0;
  file_ = ::fopencookie(&out_, "w", functions);
  if (file_ == nullptr) {
    reason_ = ErrnoText(errno != 0 ? errno : ENOMEM);
    Close();
    return false;
  }
  // Unbuffered: every piece libpcap writes lands in the buffer at once, so
  // the buffer ends on a record when pcap_dump returns.
  std::setvbuf(file_, nullptr, _IONBF, 0);
  dumper_ = pcap_dump_fopen(dead_, file_);
  if (dumper_ == nullptr) {
    reason_ = pcap_geterr(dead_);
    Close();
    return false;
  }
  if (std::ferror(file_)) {
    reason_ = ErrnoText(ENOMEM);
    Close();
    return false;
  }
  return true;
}

bool PcapRecordWriter::Dump(const listview_data& record, std::string_view comment) {
  if (format_ == RecordFormat::Pcapng && opened_) {
    try {
      AppendPcapngPacket(out_, record, comment);
      return true;
    } catch (const std::exception&) {
      reason_ = ErrnoText(ENOMEM);
      return false;
    }
  }
  if (dumper_ == nullptr) {
    if (reason_.empty()) reason_ = ErrnoText(EBADF);
    return false;
  }
  const pcap_pkthdr header = SavedPacketHeader(record);
  static const u_char kNothing = 0;
  const u_char* bytes = record.Captured().GetData();
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, bytes != nullptr ? bytes : &kNothing);
  // pcap_dump reports nothing; a failed append shows in the stream's state.
  if (std::ferror(file_)) {
    reason_ = ErrnoText(ENOMEM);
    return false;
  }
  return true;
}

void PcapRecordWriter::Close() {
  opened_ = false;
  if (dumper_ != nullptr) {
    pcap_dump_close(dumper_);  // closes file_ too
  } else if (file_ != nullptr) {
    std::fclose(file_);
  }
  dumper_ = nullptr;
  file_ = nullptr;
  if (dead_ != nullptr) pcap_close(dead_);
  dead_ = nullptr;
}

}  // namespace lumacap
