#pragma once

#include <pcap/pcap.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "core/packet_record.h"

namespace lumacap {

// The pcap file we write, both when the store is saved and when a capture is
// streamed: raw IP (each packet begins with its IPv4 or IPv6 header), the snapshot
// length of the capture source, microsecond time stamps.
inline constexpr int kSavedLinkType = DLT_RAW;

// The packet header of a stored record: its capture time, its captured bytes
// (never more than the snapshot length, so every reader takes the file), and
// the datagram's length on the wire, which is never less than what was
// captured and never more than readers take (262144, which a jumbogram
// states in place of its own length).
pcap_pkthdr SavedPacketHeader(const listview_data& record);

// libpcap's own writer, with its output appended to a byte buffer that the
// owner moves on to the file; after Open and after each Dump the buffer ends
// on a whole record. The buffer must outlive the writer.
class PcapRecordWriter {
 public:
  explicit PcapRecordWriter(std::string& out) : out_(out) {}
  ~PcapRecordWriter();
  PcapRecordWriter(const PcapRecordWriter&) = delete;
  PcapRecordWriter& operator=(const PcapRecordWriter&) = delete;

  // Appends the file header; false with reason() when it cannot.
  bool Open();
  // Appends one record; false with reason() when memory ran out, and then
  // the buffer may end inside the record.
  bool Dump(const listview_data& record);

  const std::string& reason() const { return reason_; }

 private:
  static ssize_t WriteCookie(void* cookie, const char* data, std::size_t size);
  void Close();

  std::string& out_;
  pcap_t* dead_ = nullptr;
  std::FILE* file_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  std::string reason_;
};

}  // namespace lumacap
