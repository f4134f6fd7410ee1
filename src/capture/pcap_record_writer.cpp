#include "capture/pcap_record_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>

#include "capture/capture_source.h"
#include "core/file_result.h"

namespace lumacap {

namespace {
// The longest original length a record may state. Readers take no packet
// longer than the largest snapshot length they support (262144 bytes) and
// refuse a record that claims more as a damaged header: tcpdump prints
// "Invalid header" in its place. Only an IPv6 jumbogram is longer; its record
// states this much, still more than the 8192 bytes it keeps.
constexpr std::uint32_t kLongestOriginalLength = 262144;
}  // namespace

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

bool PcapRecordWriter::Dump(const listview_data& record) {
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
