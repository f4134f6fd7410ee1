// Writing pcap files: the store saved as a whole, and records streamed to a
// file, a FIFO or standard output while they are captured. Records are built
// by the real pipeline from crafted datagrams; libpcap, tcpdump and our own
// file reader read the results back.
#include "capture/pcap_save.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_source.h"
#include "capture/pcap_stream_writer.h"
#include "capture/thread_sniffer.h"
#include "core/export/export_file.h"
#include "core/file_test_support.h"
#include "core/packet_pipeline.h"
#include "support/datagram_builder.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using fixtures::Bytes;
using fixtures::TempPath;
using test::ReadAll;
using test::TempDir;

struct Sent {
  Bytes datagram;
  std::size_t captured;  // bytes handed to the pipeline
  CaptureTime when;
  const char* shown;  // what tcpdump prints after the time
};

constexpr std::int64_t kNineOhFive = 9 * 3600 + 5 * 60 + 7;  // 1970-01-01 09:05:07 UTC

std::vector<Sent> Traffic() {
  using namespace fixtures;
  const Bytes udp = UdpIpDatagram(5353, 53, Text("query"));
  const Bytes tcp = TcpDatagram({.source_port = 40000, .destination_port = 80, .flags = 0x18},
                                Text("GET / HTTP/1.1\r\n"),
                                {.source = "192.168.1.10", .destination = "192.168.1.20"});
  const Bytes icmp =
      Ipv4(1, IcmpEcho(8, Text("ping!")), {.source = "10.0.0.2", .destination = "10.0.0.1"});
  const Bytes igmp =
      Ipv4(2, IgmpMessage(0x16, 0), {.source = "10.0.0.5", .destination = "224.0.0.251"});
  // Ethernet's padding after a short datagram: more bytes than its Total Length.
  const Bytes padded = Concat(UdpIpDatagram(7, 8), Bytes(18, 0));
  // Cut by the capture: 60 of 328 bytes.
  const Bytes cut = UdpIpDatagram(1, 2, Pattern(300));
  // IPv6 goes into the same raw IP file.
  const Bytes udp6 = Ipv6(17, UdpMessage(5353, 53, Text("query6")));
  return {
      {udp, udp.size(), {kNineOhFive, 42000}, "09:05:07.042000 IP 10.0.0.1.5353 > 10.0.0.2.53"},
      {tcp,
       tcp.size(),
       {kNineOhFive + 1, 999999},
       "09:05:08.999999 IP 192.168.1.10.40000 > 192.168.1.20.80"},
      {icmp, icmp.size(), {kNineOhFive + 3600, 0}, "10:05:07.000000 IP 10.0.0.2 > 10.0.0.1"},
      {igmp, igmp.size(), {kNineOhFive + 3600, 1}, "10:05:07.000001 IP 10.0.0.5 > 224.0.0.251"},
      {padded,
       padded.size(),
       {kNineOhFive + 3601, 2},
       "10:05:08.000002 IP 10.0.0.1.7 > 10.0.0.2.8"},
      {cut, 60, {kNineOhFive + 3602, 3}, "10:05:09.000003 IP 10.0.0.1.1 > 10.0.0.2.2"},
      {udp6,
       udp6.size(),
       {kNineOhFive + 3603, 4},
       "10:05:10.000004 IP6 2001:db8::1.5353 > 2001:db8::2.53"},
  };
}

void Fill(PacketList& list, const std::vector<Sent>& sent) {
  const FilterSettings all;
  PacketPipeline pipeline(list, all);
  for (const Sent& s : sent) {
    ASSERT_EQ(pipeline.ProcessPacket(s.datagram.data(), s.captured, s.when), PacketOutcome::Stored);
  }
}

// `count` UDP datagrams of 1428 bytes whose payloads tell them apart.
std::vector<Sent> Bulk(int count) {
  std::vector<Sent> sent;
  for (int i = 0; i < count; ++i) {
    Bytes d =
        fixtures::UdpIpDatagram(1024, 53, fixtures::Pattern(1400, static_cast<std::uint8_t>(i)));
    const std::size_t size = d.size();
    sent.push_back({std::move(d), size, {kNineOhFive, i}, ""});
  }
  return sent;
}

struct Packet {
  pcap_pkthdr header;
  Bytes bytes;
};

struct ReadBack {
  int link_type = -1;
  int snaplen = -1;
  std::vector<Packet> packets;
  std::string error;  // libpcap's, when the file could not be read to its end
};

ReadBack ReadPcap(const std::string& path) {
  ReadBack back;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* p =
      pcap_open_offline_with_tstamp_precision(path.c_str(), PCAP_TSTAMP_PRECISION_MICRO, errbuf);
  if (p == nullptr) {
    back.error = errbuf;
    return back;
  }
  back.link_type = pcap_datalink(p);
  back.snaplen = pcap_snapshot(p);
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  int status = 0;
  while ((status = pcap_next_ex(p, &header, &data)) == 1) {
    back.packets.push_back({*header, Bytes(data, data + header->caplen)});
  }
  if (status == PCAP_ERROR) back.error = pcap_geterr(p);
  pcap_close(p);
  return back;
}

// The packet each sent datagram must come back as.
void ExpectPackets(const ReadBack& back, const std::vector<Sent>& sent) {
  EXPECT_EQ(back.error, "");
  ASSERT_EQ(back.packets.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const Sent& s = sent[i];
    const Packet& p = back.packets[i];
    const std::size_t kept = std::min(s.captured, CaptureSource::kMaxDatagram);
    const std::uint32_t total = s.datagram[2] * 256u + s.datagram[3];  // Total Length
    EXPECT_EQ(p.header.ts.tv_sec, s.when.sec);
    EXPECT_EQ(p.header.ts.tv_usec, s.when.usec);
    EXPECT_EQ(p.header.caplen, kept);
    EXPECT_EQ(p.header.len, std::max<std::uint32_t>(total, static_cast<std::uint32_t>(kept)));
    EXPECT_TRUE(p.bytes == Bytes(s.datagram.begin(), s.datagram.begin() + kept));
  }
}

TEST(PcapSave, LibpcapReadsEveryRecordAsRawIpWithItsTimeAndLengths) {
  std::vector<Sent> sent = Traffic();
  // Longer than a capture keeps: stored whole by the pipeline, saved cut to
  // the snapshot length so that every reader takes the file.
  const Bytes jumbo = fixtures::UdpIpDatagram(9, 9, fixtures::Pattern(9000 - 28));
  sent.push_back({jumbo, jumbo.size(), {kNineOhFive, 7}, ""});
  PacketList list;
  Fill(list, sent);
  const std::string path = TempPath("saved.pcap");
  const FileResult saved = SaveCapture(path, list);
  ASSERT_TRUE(saved.ok) << saved.reason;

  const ReadBack back = ReadPcap(path);
  EXPECT_EQ(back.link_type, DLT_RAW);
  EXPECT_EQ(back.snaplen, 8192);
  ExpectPackets(back, sent);
  // libpcap cuts a record longer than the snapshot length as it reads; the
  // file itself holds none.
  std::size_t size = 24;
  for (const Sent& s : sent) size += 16 + std::min(s.captured, CaptureSource::kMaxDatagram);
  EXPECT_EQ(std::filesystem::file_size(path), size);
}

// Saves `sent` and has tcpdump print the file: one line per record, each
// starting with what the datagram's `shown` says.
void ExpectTcpdumpLines(const std::vector<Sent>& sent, const std::string& path) {
  ASSERT_EQ(::access("/usr/bin/tcpdump", X_OK), 0) << "install tcpdump (make deps)";
  PacketList list;
  Fill(list, sent);
  ASSERT_TRUE(SaveCapture(path, list).ok);

  // Times in UTC, as the test program's zone is.
  const std::string command = "/usr/bin/tcpdump -r '" + path + "' -n 2>/dev/null";
  std::FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::vector<std::string> lines;
  char line[4096];
  while (std::fgets(line, sizeof line, out) != nullptr) lines.emplace_back(line);
  EXPECT_EQ(::pclose(out), 0);
  ASSERT_EQ(lines.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(sent[i].shown, 0), 0u) << lines[i];
  }
}

TEST(PcapSave, TcpdumpShowsOneLinePerDatagram) {
  ExpectTcpdumpLines(Traffic(), TempPath("for-tcpdump.pcap"));
}

// A jumbogram's length is more than readers take as a record's original
// length; its record states the most they take, and the records around it
// read as before.
TEST(PcapSave, TcpdumpReadsAJumbogramBetweenOrdinaryRecords) {
  using namespace fixtures;
  const Bytes udp = UdpIpDatagram(5353, 53, Text("query"));
  const Bytes jumbo =
      Ipv6(0, Concat(OptionsHeader(17, JumboOption(0x7FFFFFFF)), UdpMessage(1024, 53, Pattern(20))),
           {.payload_length = 0});
  const std::vector<Sent> sent = {
      {udp, udp.size(), {kNineOhFive, 1}, "09:05:07.000001 IP 10.0.0.1.5353 > 10.0.0.2.53"},
      {jumbo, jumbo.size(), {kNineOhFive, 2}, "09:05:07.000002 IP6 2001:db8::1 > 2001:db8::2"},
      {udp, udp.size(), {kNineOhFive, 3}, "09:05:07.000003 IP 10.0.0.1.5353 > 10.0.0.2.53"},
  };
  const std::string path = TempPath("jumbogram.pcap");
  ExpectTcpdumpLines(sent, path);

  const ReadBack back = ReadPcap(path);
  ASSERT_EQ(back.packets.size(), 3u);
  EXPECT_EQ(back.packets[1].header.caplen, jumbo.size());
  EXPECT_EQ(back.packets[1].header.len, 262144u);
  EXPECT_EQ(back.packets[2].header.len, udp.size());
}

// Read back through the program's own file path, the store exports exactly
// as the original did.
TEST(PcapSave, ReadingTheSavedFileGivesTheSameExport) {
  PacketList original;
  Fill(original, Traffic());
  const std::string path = TempPath("round-trip.pcap");
  ASSERT_TRUE(SaveCapture(path, original).ok);

  PacketList reread;
  TThreadSniffer sniffer(true, reread, CaptureSourceOptions{"", path});
  ASSERT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  sniffer.Resume();
  sniffer.WaitFor();
  EXPECT_EQ(sniffer.Stats().read_error, "");

  const std::string before = TempPath("before.tsv"), after = TempPath("after.tsv");
  ASSERT_TRUE(ExportPackets(before, original).ok);
  ASSERT_TRUE(ExportPackets(after, reread).ok);
  EXPECT_EQ(reread.Count(), original.Count());
  EXPECT_EQ(ReadAll(after), ReadAll(before));
}

// Exit codes of the child that runs on the full disk.
enum : int { kAsExpected = 0, kNoFailure = 1, kOtherReason = 2, kDamaged = 3, kStray = 4 };

TEST(PcapSave, AFullDiskLeavesTheOldFileAndNoTemporaryFile) {
  PacketList list;
  Fill(list, Bulk(100));  // about 143 kB
  TempDir dir;
  const std::string folder = dir / "small";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const int verdict = test::RunOnSmallTmpfs(folder, 64 * 1024, [&] {
    const std::string target = folder + "/capture.pcap";
    test::WriteAll(target, "an earlier capture");
    const FileResult saved = SaveCapture(target, list);
    if (saved.ok) return kNoFailure;
    if (saved.reason != ErrnoText(ENOSPC)) return kOtherReason;
    if (ReadAll(target) != "an earlier capture") return kDamaged;
    if (TempDir::NamesOf(folder) != std::vector<std::string>{"capture.pcap"}) return kStray;
    return kAsExpected;
  });
  if (verdict == -1) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(verdict, kAsExpected);
  EXPECT_EQ(SaveCaptureFailureMessage("/x/capture.pcap", "No space left on device"),
            "Unable to save the capture to /x/capture.pcap: No space left on device.");
}

// Runs body with standard output going to `fd`; restores it after.
template <typename Body>
void WithStandardOutput(int fd, Body body) {
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(fd, STDOUT_FILENO), 0);
  body();
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
}

// To a path or to standard output: the same bytes as a save, and a file that
// libpcap reads whole after every flush while the capture goes on.
TEST(PcapStreamWriter, WritesWhatASaveWritesAndIsReadableAfterEachFlush) {
  const std::vector<Sent> sent = Traffic();
  PacketList list;
  Fill(list, sent);
  const std::string saved = TempPath("whole.pcap");
  ASSERT_TRUE(SaveCapture(saved, list).ok);
  const std::size_t half = sent.size() / 2;

  for (const bool standard_output : {false, true}) {
    SCOPED_TRACE(standard_output ? "-" : "a path");
    const std::string path = TempPath(standard_output ? "stdout.pcap" : "streamed.pcap");
    const int out = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(out, 0);
    PcapStreamWriter writer;
    auto stream = [&] {
      const FileResult opened = writer.Open(standard_output ? "-" : path);
      ASSERT_TRUE(opened.ok) << opened.reason;
      PacketList::Locked locked = list.LockList();
      for (std::size_t i = 0; i < half; ++i) EXPECT_TRUE(writer.Append(*locked.Get(i)));
      EXPECT_TRUE(writer.Flush());
      ExpectPackets(ReadPcap(path), {sent.begin(), sent.begin() + half});
      for (std::size_t i = half; i < sent.size(); ++i) EXPECT_TRUE(writer.Append(*locked.Get(i)));
      EXPECT_TRUE(writer.Close().ok);
    };
    if (standard_output) {
      WithStandardOutput(out, stream);
    } else {
      stream();
    }
    ::close(out);
    EXPECT_TRUE(ReadAll(path) == ReadAll(saved));
  }
}

TEST(PcapStreamWriter, AReaderOfAFifoSeesEachFlushAtOnce) {
  const std::vector<Sent> sent = Traffic();
  PacketList list;
  Fill(list, sent);
  const std::string fifo = TempPath("live.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  std::atomic<int> seen{0};
  ReadBack back;
  std::thread reader([&] {
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_open_offline(fifo.c_str(), errbuf);
    if (p == nullptr) {
      back.error = errbuf;
      return;
    }
    back.link_type = pcap_datalink(p);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(p, &header, &data)) == 1) {
      back.packets.push_back({*header, Bytes(data, data + header->caplen)});
      seen.fetch_add(1);
    }
    if (status == PCAP_ERROR) back.error = pcap_geterr(p);
    pcap_close(p);
  });

  PcapStreamWriter writer;
  const FileResult opened = writer.Open(fifo);
  if (!opened.ok) {
    ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // lets the reader end
    reader.join();
    FAIL() << opened.reason;
  }
  {
    PacketList::Locked locked = list.LockList();
    for (std::int32_t i = 0; i < locked.Count(); ++i) writer.Append(*locked.Get(i));
  }
  EXPECT_TRUE(writer.Flush());
  // Every datagram reaches the reader before the file is closed.
  for (int wait = 0; wait < 500 && seen.load() < static_cast<int>(sent.size()); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen.load(), static_cast<int>(sent.size()));
  EXPECT_TRUE(writer.Close().ok);
  reader.join();
  EXPECT_EQ(back.link_type, DLT_RAW);
  ExpectPackets(back, sent);
}

// A reader that closed its end: the write fails with the reason, later
// records are dropped, and the process lives on (SIGPIPE is not ignored in
// this test program).
TEST(PcapStreamWriter, AClosedPipeIsAFailureNotADeath) {
  PacketList list;
  Fill(list, Traffic());
  const std::string fifo = TempPath("closed.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread reader([&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    char header[24];
    if (fd >= 0 && ::read(fd, header, sizeof header) < 0) ADD_FAILURE() << "read";
    if (fd >= 0) ::close(fd);
  });
  PcapStreamWriter writer;
  const FileResult opened = writer.Open(fifo);
  reader.join();
  ASSERT_TRUE(opened.ok) << opened.reason;

  PacketList::Locked locked = list.LockList();
  writer.Append(*locked.Get(0));
  EXPECT_FALSE(writer.Flush());
  EXPECT_FALSE(writer.Append(*locked.Get(1)));
  EXPECT_EQ(writer.Close().reason, ErrnoText(EPIPE));
}

// A reader that holds its end open but stops reading: the writer waits for
// room until Interrupt(), then gives up within its grace and says so.
TEST(PcapStreamWriter, InterruptEndsAWaitForAReaderThatStoppedReading) {
  PacketList list;
  Fill(list, Bulk(200));  // about 290 kB: more than a pipe holds
  const std::string fifo = TempPath("stalled.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int reader = -1;
  std::thread opener([&] { reader = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC); });
  PcapStreamWriter writer;
  const FileResult opened = writer.Open(fifo);
  opener.join();
  ASSERT_TRUE(opened.ok) << opened.reason;
  ASSERT_GE(reader, 0);

  std::atomic<bool> done{false};
  std::thread capture([&] {
    PacketList::Locked locked = list.LockList();
    for (std::int32_t i = 0; i < locked.Count(); ++i) writer.Append(*locked.Get(i));
    writer.Flush();
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(done) << "the pipe took everything: the test shows nothing";
  EXPECT_TRUE(writer.Flush()) << "a flush from another thread must not wait for the writer";
  writer.Interrupt();
  for (int i = 0; i < 100 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(done) << "the writer still waits after Interrupt()";
  capture.join();
  EXPECT_EQ(writer.Close().reason, "Interrupted before the reader took every datagram");
  ::close(reader);
}

TEST(PcapStreamWriter, AFullDiskKeepsEveryWholeRecord) {
  const std::vector<Sent> sent = Bulk(200);  // about 290 kB
  PacketList list;
  Fill(list, sent);
  TempDir dir;
  const std::string folder = dir / "small";
  const std::string copy = dir / "copy.pcap";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  constexpr std::size_t kDisk = 64 * 1024;
  const int verdict = test::RunOnSmallTmpfs(folder, kDisk, [&] {
    PcapStreamWriter writer;
    const std::string target = folder + "/live.pcap";
    if (!writer.Open(target).ok) return kOtherReason;
    bool failed = false;
    PacketList::Locked locked = list.LockList();
    // A flush every ten records, as the terminal tool's ticks would.
    for (std::int32_t i = 0; i < locked.Count() && !failed; ++i) {
      failed = !writer.Append(*locked.Get(i)) || (i % 10 == 9 && !writer.Flush());
    }
    const FileResult closed = writer.Close();
    if (!failed || closed.ok) return kNoFailure;
    if (closed.reason != ErrnoText(ENOSPC)) return kOtherReason;
    std::filesystem::copy_file(target, copy);
    return kAsExpected;
  });
  if (verdict == -1) GTEST_SKIP() << "cannot mount a tmpfs here";
  ASSERT_EQ(verdict, kAsExpected);

  // libpcap reads the file to its end without finding a cut record, and it
  // holds as many of the first records as the disk had room for.
  const ReadBack back = ReadPcap(copy);
  const std::size_t record = 16 + sent[0].datagram.size();
  const std::size_t fit = (kDisk - 24) / record;
  ASSERT_GE(back.packets.size(), fit - 1);
  ExpectPackets(back,
                {sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(back.packets.size())});
}

TEST(PcapStreamWriter, RefusesTerminalsFoldersDevicesAndWhatAnotherUserPlanted) {
  TempDir dir;
  const std::string shared = dir / "shared";  // like /tmp
  ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  const std::string victim = dir / "victim";
  test::WriteAll(victim, "not to be touched");
  const std::string planted = shared + "/capture.pcap";
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);  // nobody's link
  // Nobody's file and FIFO, open to all, waiting for what we capture.
  const std::string planted_file = shared + "/file.pcap";
  test::WriteAll(planted_file, "nobody's");
  ASSERT_EQ(::chmod(planted_file.c_str(), 0666), 0);
  ASSERT_EQ(::chown(planted_file.c_str(), 65534, 65534), 0);
  const std::string planted_fifo = shared + "/fifo.pcap";
  ASSERT_EQ(::mkfifo(planted_fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(planted_fifo.c_str(), 0666), 0);
  ASSERT_EQ(::chown(planted_fifo.c_str(), 65534, 65534), 0);
  // Its reader is there, so that a writer that opened it would not wait.
  const int fifo_reader = ::open(planted_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fifo_reader, 0);
  const std::string kAnother = ": it belongs to another user in a shared folder";

  int terminal = -1, controller = -1;
  ASSERT_EQ(::openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);

  struct Case {
    const char* name;
    std::string path;
    bool on_terminal;
    std::string reason;  // the start of it
  };
  const Case cases[] = {
      {"standard output on a terminal", "-", true,
       "Standard output is a terminal; redirect it to a file or a pipe"},
      {"a link another user planted", planted, false, "Not following the link " + planted},
      {"a file another user planted", planted_file, false,
       "Not writing to the file " + planted_file + kAnother},
      {"a FIFO another user planted", planted_fifo, false,
       "Not writing to the FIFO " + planted_fifo + kAnother},
      {"a folder", dir.path(), false, "Is a directory"},
      {"a device", "/dev/null", false, "Not a regular file or a FIFO"},
  };
  PacketList list;
  Fill(list, Traffic());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PcapStreamWriter writer;
    FileResult opened;
    if (c.on_terminal) {
      WithStandardOutput(terminal, [&] { opened = writer.Open(c.path); });
    } else {
      opened = writer.Open(c.path);
    }
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.reason.rfind(c.reason, 0), 0u) << opened.reason;
    EXPECT_FALSE(writer.Append(*list.LockList().Get(0)));
  }
  EXPECT_EQ(ReadAll(victim), "not to be touched");
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  EXPECT_EQ(ReadAll(planted_file), "nobody's");
  char byte = 0;
  EXPECT_LE(::read(fifo_reader, &byte, 1), 0) << "the FIFO's reader got the capture";
  ::close(fifo_reader);
  ::close(terminal);
  ::close(controller);
}

// A capture of the whole host holds other users' traffic: a new pcap file is
// for its owner alone, however it is written. A file that is replaced or
// emptied keeps the permissions its owner gave it.
TEST(PcapSave, ANewFileIsPrivateAndAnOldOneKeepsItsMode) {
  TempDir dir;
  PacketList list;
  Fill(list, Traffic());
  const mode_t old_umask = ::umask(022);
  const struct {
    const char* what;
    std::function<FileResult(const std::string&)> write;
  } writers[] = {
      {"save", [&list](const std::string& path) { return SaveCapture(path, list); }},
      {"stream",
       [&list](const std::string& path) {
         PcapStreamWriter writer;
         const FileResult opened = writer.Open(path);
         if (!opened.ok) return opened;
         writer.Append(*list.LockList().Get(0));
         return writer.Close();
       }},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.what);
    const std::string path = dir / (std::string(writer.what) + ".pcap");
    for (const mode_t existing : {mode_t{0}, mode_t{0644}, mode_t{0660}}) {
      if (existing != 0) {
        ASSERT_EQ(::chmod(path.c_str(), existing), 0);
      }
      const FileResult written = writer.write(path);
      ASSERT_TRUE(written.ok) << written.reason;
      struct stat st {};
      ASSERT_EQ(::stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, existing != 0 ? existing : 0600u) << std::oct << existing;
      EXPECT_EQ(ReadPcap(path).error, "");
    }
  }
  ::umask(old_umask);
}

}  // namespace
}  // namespace lumacap
