#pragma once

// Capture files as the tests, the benchmarks and the fuzz seeds need them.
// pcap is written by libpcap's own dump functions, so our readers meet the
// files libpcap itself writes; pcapng is put together here, block by block.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/datagram_builder.h"

struct pcap;
struct pcap_dumper;

namespace lumacap::fixtures {

struct FileFrame {
  Bytes bytes;
  std::int64_t sec = 0;
  // The fraction of the second in the file's unit (microseconds, unless the
  // file says otherwise).
  std::int32_t usec = 0;
  // pcapng only: a simple packet block, which has no interface and no time.
  bool simple_block = false;
};

// A pcap file written frame by frame, so a file of any size never has to be
// held in memory. Frames longer than `snaplen` are stored cut, as a capture
// with that snapshot length stores them. Fields are in host byte order.
class PcapWriter {
 public:
  // Throws std::runtime_error when the file cannot be made.
  PcapWriter(const std::string& path, int link_type, int snaplen = 65535);
  // Writes to `stream`, which the writer closes.
  PcapWriter(std::FILE* stream, int link_type, int snaplen = 65535);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  void Write(const FileFrame& frame);
  // Ends the file; throws std::runtime_error when it was not written whole.
  void Close();

 private:
  void Open(std::FILE* stream, int link_type, const std::string& name);

  pcap* dead_ = nullptr;
  pcap_dumper* dumper_ = nullptr;
  int snaplen_;
};

// The pcap layout, for files damaged on purpose: a 24-byte file header (the
// snapshot length at offset 16), then per record a 16-byte header (captured
// length at 8, original length at 12) and the captured bytes. libpcap writes
// every field in the byte order of the host.
inline constexpr std::size_t kPcapFileHeader = 24;
inline constexpr std::size_t kPcapRecordHeader = 16;
// Overwrites the field at `at` of a pcap file this host wrote.
void PutHost32(Bytes& file, std::size_t at, std::uint32_t value);

// The bytes of a pcap file holding `frames`.
Bytes PcapFile(int link_type, int snaplen, const std::vector<FileFrame>& frames);
void WritePcap(const std::string& path, int link_type, int snaplen,
               const std::vector<FileFrame>& frames);

// The bytes of a pcapng file: one section, one interface, then each frame in
// an enhanced packet block (time stamps in microseconds) or a simple one.
Bytes PcapngFile(int link_type, const std::vector<FileFrame>& frames);
void WritePcapng(const std::string& path, int link_type, const std::vector<FileFrame>& frames);

}  // namespace lumacap::fixtures
