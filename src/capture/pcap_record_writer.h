#pragma once

#include <pcap/pcap.h>
#include <sys/types.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "core/packet_record.h"

namespace lumacap {

// The pcap file we write, both when the store is saved and when a capture is
// streamed: raw IP (each packet begins with its IPv4 or IPv6 header), the snapshot
// length of the capture source, microsecond time stamps.
inline constexpr int kSavedLinkType = DLT_RAW;

// A file named *.pcapng (in any case) is written as pcapng: one section, one
// interface of the same link type, snapshot length and time stamps, and
// each packet with the program that sent or received it as its comment.
// Any other name, and standard output, gets the pcap format.
enum class RecordFormat { Pcap, Pcapng };
RecordFormat RecordFormatFor(std::string_view path);

// The longest comment a packet block is given, in bytes.
inline constexpr std::size_t kLongestComment = 1024;

// Appends a pcapng enhanced packet block for the record, with `comment`
// (cut to kLongestComment) when it is not empty.
void AppendPcapngPacket(std::string& out, const listview_data& record, std::string_view comment);
// Gives the enhanced packet block without options at the end of `out`,
// `size` bytes long, the comment; nothing for an empty comment.
void AddPcapngComment(std::string& out, std::size_t size, std::string_view comment);

// The packet header of a stored record: its capture time, its captured bytes
// (never more than the snapshot length, so every reader takes the file), and
// the datagram's length on the wire, which is never less than what was
// captured and never more than readers take (262144, which a jumbogram
// states in place of its own length).
pcap_pkthdr SavedPacketHeader(const listview_data& record);

// Writes records into a byte buffer that the owner moves on to the file
// (pcap through libpcap's own writer, pcapng by hand); after Open and after
// each Dump the buffer ends on a whole record. The buffer must outlive the
// writer.
class PcapRecordWriter {
 public:
  explicit PcapRecordWriter(std::string& out, RecordFormat format = RecordFormat::Pcap)
      : out_(out), format_(format) {}
  ~PcapRecordWriter();
  PcapRecordWriter(const PcapRecordWriter&) = delete;
  PcapRecordWriter& operator=(const PcapRecordWriter&) = delete;

  // Appends the file header; false with reason() when it cannot.
  bool Open();
  // Appends one record, in pcapng with its comment; false with reason()
  // when memory ran out, and then the buffer may end inside the record.
  bool Dump(const listview_data& record, std::string_view comment = {});

  const std::string& reason() const { return reason_; }

 private:
  static ssize_t WriteCookie(void* cookie, const char* data, std::size_t size);
  void Close();

  std::string& out_;
  RecordFormat format_;
  bool opened_ = false;  // pcapng: the header is written
  pcap_t* dead_ = nullptr;
  std::FILE* file_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  std::string reason_;
};

}  // namespace lumacap
