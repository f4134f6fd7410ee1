// lumacap-cli -r on capture files that are damaged in the ways files get
// damaged: cut off while being copied or written, a record header that lies,
// a link type we cannot read, something that is no capture file at all. What
// was read before the damage is printed, kept and exported; what went wrong
// is said on standard error; the status is 1 unless the file was read whole.
#include <gtest/gtest.h>
#include <pcap/dlt.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "child_process.h"
#include "core/export/export_file.h"
#include "support/capture_files.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using namespace fixtures;

const std::string kCli = LUMACAP_CLI_PATH;

Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

const Bytes& First() {
  static const Bytes d = UdpIpDatagram(5353, 53, Text("first"));
  return d;
}
const Bytes& Second() {
  static const Bytes d = UdpIpDatagram(5353, 54, Text("second"));
  return d;
}
const Bytes& Third() {
  static const Bytes d = UdpIpDatagram(5353, 55, Text("third"));
  return d;
}

// Three raw-IP records; the damage is done to the bytes afterwards.
Bytes SoundFile(int link_type = DLT_RAW) {
  return PcapFile(link_type, 65535,
                  {{First(), 32707, 1000}, {Second(), 32708, 2000}, {Third(), 32709, 3000}});
}

// Where the record of the datagram with index i starts.
std::size_t RecordAt(int i) {
  const std::size_t sizes[] = {First().size(), Second().size(), Third().size()};
  std::size_t at = kPcapFileHeader;
  for (int k = 0; k < i; ++k) at += kPcapRecordHeader + sizes[k];
  return at;
}

Bytes Cut(Bytes b, std::size_t size) {
  b.resize(size);
  return b;
}

struct Case {
  const char* name;
  Bytes file;
  int exit_code;
  int rows;              // printed and exported
  std::string err_part;  // a part of what standard error says
};

TEST(DamagedFile, KeepsWhatWasReadSaysWhatIsWrongAndExitsNonZeroUnlessReadWhole) {
  const std::string path = TempPath("damaged.pcap");
  const std::string exported = TempPath("damaged.tsv");
  // What a file that cannot be opened at all gets: its name and its problem.
  auto unread = [&path](const std::string& problem) {
    return "lumacap-cli: " + path + ": " + problem + "\n";
  };
  const std::string kCutInPacket = "the file is cut short in the middle of a packet";

  const Bytes sound = SoundFile();
  // The snapshot length of the file says 30, its second record holds 33.
  Bytes longer_than_snaplen = sound;
  PutHost32(longer_than_snaplen, 16, 30);
  Bytes caplen_huge = sound;
  PutHost32(caplen_huge, RecordAt(1) + 8, 0x7FFFFFFF);
  PutHost32(caplen_huge, RecordAt(1) + 12, 0x7FFFFFFF);
  Bytes caplen_above_length = sound;
  PutHost32(caplen_above_length, RecordAt(1) + 12, 20);
  const Bytes sound_ng = PcapngFile(
      DLT_RAW, {{First(), 32707, 1000}, {Second(), 32708, 2000}, {Third(), 32709, 3000}});

  const Case cases[] = {
      {"whole", sound, 0, 3, "\n0 malformed\n"},
      {"header only", Cut(sound, kPcapFileHeader), 0, 0, "0 datagrams received\n"},
      {"cut in the third record's data", Cut(sound, sound.size() - 5), 1, 2,
       "\nlumacap-cli: " + path + ": reading stopped after 2 frames: " + kCutInPacket + "\n"},
      {"cut in the second record's header", Cut(sound, RecordAt(1) + 7), 1, 1,
       "reading stopped after 1 frame: " + kCutInPacket + "\n"},
      {"cut right after the file header", Cut(sound, kPcapFileHeader + 3), 1, 0,
       "reading stopped after 0 frames: " + kCutInPacket + "\n"},
      {"a pcapng file cut in its third block of packets", Cut(sound_ng, sound_ng.size() - 5), 1, 2,
       "reading stopped after 2 frames: " + kCutInPacket + "\n"},
      // The reader keeps the first 30 bytes of the longer records: the UDP
      // datagrams stay, with what is left of their data.
      {"records longer than the snapshot length", longer_than_snaplen, 0, 3, "\n3 stored\n"},
      {"a captured length no reader accepts", caplen_huge, 1, 1,
       "reading stopped after 1 frame: pcap_dispatch() ERROR: invalid packet capture length"},
      {"captured length above the original length", caplen_above_length, 0, 3, "\n3 stored\n"},
      {"unknown link type", SoundFile(DLT_IEEE802_11), 1, 0,
       unread("link type 105 (IEEE802_11) is not one Lumacap reads")},
      {"a link type without a name",
       [&] {
         Bytes b = sound;
         PutHost32(b, 20, 4242);
         return b;
       }(),
       1, 0, unread("link type 4242 is not one Lumacap reads")},
      {"bad magic",
       [&] {
         Bytes b = sound;
         b[0] ^= 0xFF;
         return b;
       }(),
       1, 0, unread("not a capture file")},
      {"empty", {}, 1, 0, unread("the file is empty")},
      {"shorter than the bytes that name the format", Cut(sound, 3), 1, 0,
       unread("not a capture file")},
      {"cut in the file header", Cut(sound, 10), 1, 0,
       unread("the file is cut short in its header")},
      {"a pcapng file cut in its interface block", Cut(sound_ng, 40), 1, 0,
       unread("the file is cut short in its header")},
  };
  const std::string previous_export = "an earlier export\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.file);
    WriteBytes(exported, Bytes(previous_export.begin(), previous_export.end()));
    const auto r = test::Run({kCli, "-r", path, "--export", exported});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    // Files are no live capture that failed to start.
    EXPECT_EQ(r.err.find("Cannot start the sniffer!"), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.out), c.rows) << r.out;
    const char* ports[] = {"5353 > 53\n", "5353 > 54\n", "5353 > 55\n"};
    for (int i = 0; i < c.rows; ++i) {
      EXPECT_NE(r.out.find(ports[i]), std::string::npos) << r.out;
    }

    const Bytes written = ReadBytes(exported);
    const std::string text(written.begin(), written.end());
    if (r.err == c.err_part) {
      // Not opened: nothing was read, so nothing replaces an export made
      // earlier.
      EXPECT_EQ(text, previous_export);
      EXPECT_EQ(r.out, "");
    } else {
      // The rows read before the damage are in the export.
      EXPECT_EQ(text.rfind(std::string(kExportHeader), 0), 0u);
      EXPECT_EQ(Lines(text), c.rows + 1);
    }
  }
}

TEST(DamagedFile, WhereReadingStoppedCountsTheFramesTheCaptureFilterDidNotSelect) {
  const Bytes sound = SoundFile();
  const std::string path = TempPath("damaged-filtered.pcap");
  WriteBytes(path, Cut(sound, sound.size() - 5));
  const auto r = test::Run({kCli, "-r", path, "ip6"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("\n2 frames not selected by the capture filter\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("reading stopped after 2 frames: the file is cut short in the middle of a "
                       "packet"),
            std::string::npos)
      << r.err;
}

TEST(DamagedFile, ARecordLongerThanTheSnapshotLengthKeepsItsFirstBytes) {
  Bytes file = SoundFile();
  PutHost32(file, 16, 30);
  const std::string path = TempPath("long-record.pcap");
  const std::string exported = TempPath("long-record.tsv");
  WriteBytes(path, file);
  const auto r = test::Run({kCli, "-q", "-r", path, "--export", exported});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const Bytes written = ReadBytes(exported);
  const std::string text(written.begin(), written.end());
  // 30 bytes of each record: 20 of IPv4 header, 8 of UDP, 2 of data. The
  // length column still says how long the datagram was.
  EXPECT_NE(text.find("\t33\tUDP\t5353 > 53\t2\tfi\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\t34\tUDP\t5353 > 54\t2\tse\r\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumacap
