/*
 * Builds capture files for the tests: pcap goes through libpcap's dump functions on a dead handle,
 * while pcapng is assembled byte by byte in little-endian order. PcapWriter opens handle and
 * dumper together, Write stamps each frame's record header, and Close flushes and reports a short
 * write; the destructor only releases what Close left open. PcapFile runs the same writer over an
 * open_memstream buffer to hand back the bytes, and WritePcapng writes the assembled bytes to a
 * path in one call.
 */
#include "support/capture_files.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace lumacap::fixtures {

namespace {

// Low byte first, e.g. 0x1234 is appended as 34 12.
void AppendLe16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void AppendLe32(Bytes& b, std::uint32_t v) {
  AppendLe16(b, static_cast<std::uint16_t>(v));
  AppendLe16(b, static_cast<std::uint16_t>(v >> 16));
}

// fclose is checked as well, since buffered bytes may only reach the file at close; either failure
// reports the same error.
void WriteWhole(const std::string& path, const Bytes& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error("cannot create " + path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  if (std::fclose(out) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

}  // namespace

PcapWriter::PcapWriter(const std::string& path, int link_type, int snaplen) : snaplen_(snaplen) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) throw std::runtime_error("cannot create " + path);
  Open(stream, link_type, path);
}

PcapWriter::PcapWriter(std::FILE* stream, int link_type, int snaplen) : snaplen_(snaplen) {
  Open(stream, link_type, "a stream");
}

// dumper_ stays null when pcap_open_dead fails, so one check covers both failures; the stream is
// closed here because the writer owns it from the constructor on.
void PcapWriter::Open(std::FILE* stream, int link_type, const std::string& name) {
  dead_ = pcap_open_dead(link_type, snaplen_);
  if (dead_ != nullptr) dumper_ = pcap_dump_fopen(dead_, stream);
  if (dumper_ == nullptr) {
    std::fclose(stream);
    if (dead_ != nullptr) pcap_close(dead_);
    throw std::runtime_error("cannot write a pcap header to " + name);
  }
}

PcapWriter::~PcapWriter() {
  if (dumper_ != nullptr) pcap_dump_close(dumper_);
  if (dead_ != nullptr) pcap_close(dead_);
}

void PcapWriter::Write(const FileFrame& frame) {
  if (dumper_ == nullptr) throw std::logic_error("pcap file written after its end");
  pcap_pkthdr header{};
  header.ts.tv_sec = static_cast<time_t>(frame.sec);
  header.ts.tv_usec = static_cast<suseconds_t>(frame.usec);
  header.len = static_cast<bpf_u_int32>(frame.bytes.size());
  // A frame longer than the snapshot length is stored cut, e.g. 70000 bytes with snaplen 65535
  // records len 70000 and caplen 65535.
  header.caplen = std::min(header.len, static_cast<bpf_u_int32>(snaplen_));
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &header, frame.bytes.data());
}

void PcapWriter::Close() {
  if (dumper_ == nullptr) return;
  // The flush and the stream's error flag are read before pcap_dump_close, which closes the
  // stream.
  const bool flushed = pcap_dump_flush(dumper_) == 0 && std::ferror(pcap_dump_file(dumper_)) == 0;
  pcap_dump_close(dumper_);
  dumper_ = nullptr;
  pcap_close(dead_);
  dead_ = nullptr;
  // The throw comes only after both handles are released and nulled, so the destructor has nothing
  // left and a second Close returns at once.
  if (!flushed) throw std::runtime_error("pcap file not written whole");
}

void PutHost32(Bytes& file, std::size_t at, std::uint32_t value) {
  // Written as two tests so at + 4 cannot overflow; e.g. in a 24-byte file at 20 is accepted and
  // at 21 throws.
  if (at > file.size() || file.size() - at < 4) throw std::out_of_range("past the file's end");
  std::memcpy(file.data() + at, &value, 4);
}

Bytes PcapFile(int link_type, int snaplen, const std::vector<FileFrame>& frames) {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  if (stream == nullptr) throw std::runtime_error("open_memstream");
  try {
    PcapWriter writer(stream, link_type, snaplen);
    for (const FileFrame& frame : frames) writer.Write(frame);
    writer.Close();
  } catch (...) {
    std::free(buffer);
    throw;
  }
  Bytes bytes(buffer, buffer + size);
  std::free(buffer);
  return bytes;
}

void WritePcap(const std::string& path, int link_type, int snaplen,
               const std::vector<FileFrame>& frames) {
  PcapWriter writer(path, link_type, snaplen);
  for (const FileFrame& frame : frames) writer.Write(frame);
  writer.Close();
}

Bytes PcapngFile(int link_type, const std::vector<FileFrame>& frames) {
  Bytes b;
  auto block = [&b](std::uint32_t type, Bytes body) {
    // Every block is type, length, body padded to a multiple of 4, then the length again, e.g. a
    // 5-byte body pads to 8 and gives length 20.
    body.resize((body.size() + 3) & ~std::size_t{3}, 0);
    const auto length = static_cast<std::uint32_t>(12 + body.size());
    AppendLe32(b, type);
    AppendLe32(b, length);
    b = Concat(std::move(b), body);
    AppendLe32(b, length);
  };
  Bytes section;
  AppendLe32(section, 0x1A2B3C4D);
  AppendLe16(section, 1);
  AppendLe16(section, 0);
  AppendLe32(section, 0xFFFFFFFF);  // section length unknown
  AppendLe32(section, 0xFFFFFFFF);
  block(0x0A0D0D0A, section);
  Bytes interface;
  // Link type, two reserved bytes, then a snapshot length of 65535.
  AppendLe16(interface, static_cast<std::uint16_t>(link_type));
  AppendLe16(interface, 0);
  AppendLe32(interface, 65535);
  block(0x00000001, interface);
  for (const FileFrame& f : frames) {
    const auto length = static_cast<std::uint32_t>(f.bytes.size());
    Bytes packet;
    // A simple block carries only the original length before the data, so sec and usec are not
    // written.
    if (f.simple_block) {
      AppendLe32(packet, length);
      block(0x00000003, Concat(std::move(packet), f.bytes));
      continue;
    }
    // Microseconds since the epoch as one 64-bit number, high half first, e.g. sec 2 and usec 5
    // give 2000005.
    const std::uint64_t ts =
        static_cast<std::uint64_t>(f.sec) * 1000000u + static_cast<std::uint64_t>(f.usec);
    AppendLe32(packet, 0);  // interface
    AppendLe32(packet, static_cast<std::uint32_t>(ts >> 32));
    AppendLe32(packet, static_cast<std::uint32_t>(ts));
    AppendLe32(packet, length);  // captured
    AppendLe32(packet, length);  // on the wire
    block(0x00000006, Concat(std::move(packet), f.bytes));
  }
  return b;
}

void WritePcapng(const std::string& path, int link_type, const std::vector<FileFrame>& frames) {
  WriteWhole(path, PcapngFile(link_type, frames));
}

}  // namespace lumacap::fixtures
