// Saving as pcapng: each packet keeps its row's program as its comment,
// which other tools show and which reading the file gives back to the rows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/pcap_record_writer.h"
#include "capture/pcap_save.h"
#include "capture/pcap_stream_writer.h"
#include "capture/pcapng_comments.h"
#include "capture/thread_sniffer.h"
#include "child_process.h"
#include "core/file_test_support.h"
#include "core/packet_pipeline.h"
#include "support/datagram_builder.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

using fixtures::Bytes;
using fixtures::TempPath;
using test::ReadAll;

std::shared_ptr<const ProgramInfo> Program(std::string text) {
  return std::make_shared<const ProgramInfo>(ProgramInfo{std::move(text), "cmd --line"});
}

// Stores one UDP datagram per entry of `programs` (kNone: nobody's), the
// i-th from source port 1000 + i.
void Fill(PacketList& list, const std::vector<std::uint32_t>& programs) {
  const FilterSettings all;
  PacketPipeline pipeline(list, all);
  std::size_t next = 0;
  pipeline.SetProgramProbe([&](const FlowView&) { return programs[next]; });
  for (next = 0; next < programs.size(); ++next) {
    const Bytes d = fixtures::UdpIpDatagram(static_cast<std::uint16_t>(1000 + next), 53,
                                            fixtures::Text("query"));
    ASSERT_EQ(pipeline.ProcessPacket(d.data(), d.size(), {1700000000, static_cast<int>(next)}),
              PacketOutcome::Stored);
  }
}

// The programs of a file's rows as we read them back.
std::vector<std::string> ProgramsRead(const std::string& path) {
  PacketList list;
  ProgramTable programs;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", path});
  EXPECT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  sniffer.SetFilePrograms(&programs);
  sniffer.Resume();
  sniffer.WaitFor();
  EXPECT_EQ(sniffer.Stats().read_error, "");
  std::vector<std::string> texts;
  auto locked = list.LockList();
  for (std::int32_t row = 0; row < locked.Count(); ++row) {
    const auto info = programs.Get(locked.Get(row)->Program());
    texts.push_back(info ? info->text : "");
  }
  return texts;
}

std::string Magic(const std::string& path) { return ReadAll(path).substr(0, 4); }

TEST(PcapngSave, ProgramsBecomeCommentsThatOtherToolsAndWeReadBack) {
  ProgramTable programs;
  const std::uint32_t curl = programs.Add(Program("curl (4242)"));
  const std::uint32_t user = programs.Add(Program("user root"));
  const std::uint32_t unknown = programs.Open();  // never answered
  PacketList list;
  Fill(list, {curl, ProgramTable::kNone, user, unknown, curl});
  const std::string path = TempPath("programs.pcapng");
  ASSERT_TRUE(SaveCapture(path, list, &programs).ok);
  EXPECT_EQ(Magic(path), std::string("\x0A\x0D\x0D\x0A", 4));

  ASSERT_EQ(::access("/usr/bin/tcpdump", X_OK), 0) << "install tcpdump (make deps)";
  // tcpdump prints a line per packet, the comments aside.
  std::istringstream shown(test::Run({"/usr/bin/tcpdump", "-r", path, "-n"}).out);
  int lines = 0;
  for (std::string line; std::getline(shown, line);) {
    EXPECT_NE(line.find(" > 10.0.0.2.53:"), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 5);
  ASSERT_EQ(::access("/usr/bin/tshark", X_OK), 0) << "install tshark (make deps)";
  EXPECT_EQ(test::Run({"/usr/bin/tshark", "-r", path, "-T", "fields", "-e", "frame.comment"}).out,
            "curl (4242)\n\nuser root\n\ncurl (4242)\n");

  const std::vector<std::string> expected = {"curl (4242)", "", "user root", "", "curl (4242)"};
  EXPECT_EQ(ProgramsRead(path), expected);
}

TEST(PcapngSave, TheNameChoosesTheFormat) {
  ProgramTable programs;
  PacketList list;
  Fill(list, {programs.Add(Program("curl (1)"))});
  const std::string pcap = std::string("\xD4\xC3\xB2\xA1", 4);
  const std::string pcapng = std::string("\x0A\x0D\x0D\x0A", 4);
  for (const auto& [name, magic] :
       {std::pair{"a.pcapng", pcapng}, std::pair{"b.PcapNG", pcapng}, std::pair{"c.pcap", pcap},
        std::pair{"d.cap", pcap}, std::pair{"e.pcapng.txt", pcap}}) {
    SCOPED_TRACE(name);
    const std::string path = TempPath(name);
    ASSERT_TRUE(SaveCapture(path, list, &programs).ok);
    EXPECT_EQ(Magic(path), magic);
  }
  // A pcap file has nowhere to keep programs: read back, its rows have none.
  EXPECT_EQ(ProgramsRead(TempPath("c.pcap")), std::vector<std::string>{""});
}

// Whatever a file's comment holds is shown on one line, bounded.
TEST(PcapngSave, ACommentOfAnyContentIsShownEscapedAndBounded) {
  ProgramTable programs;
  const std::string evil = std::string("a\nb\x01\xFF", 5) + std::string(3000, 'x');
  PacketList list;
  Fill(list, {programs.Add(Program(evil)), programs.Add(Program("\xE2\x80\xAE"))});
  const std::string path = TempPath("evil.pcapng");
  ASSERT_TRUE(SaveCapture(path, list, &programs).ok);
  const std::vector<std::string> read = ProgramsRead(path);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].substr(0, 15), "a<A>b<1><FF>xxx");
  EXPECT_LE(read[0].size(), TThreadSniffer::kCommentShown);
  EXPECT_EQ(read[1], "<E2><80><AE>");
}

// A damaged file ends the comments where its blocks stop making sense; the
// packets before keep theirs, and nothing reads past the file or a block.
TEST(PcapngComments, DamageEndsTheCommentsAndNothingElse) {
  ProgramTable programs;
  const std::uint32_t a = programs.Add(Program("a (1)"));
  PacketList list;
  Fill(list, {a, a, a});
  const std::string path = TempPath("whole.pcapng");
  ASSERT_TRUE(SaveCapture(path, list, &programs).ok);
  const std::string whole = ReadAll(path);
  // Where the second packet block starts: after the section, the interface
  // and the first packet (the three packets are of one size).
  std::uint32_t shb = 0, idb = 0, epb = 0;
  std::memcpy(&shb, whole.data() + 4, 4);
  std::memcpy(&idb, whole.data() + shb + 4, 4);
  std::memcpy(&epb, whole.data() + shb + idb + 4, 4);
  const std::size_t second = shb + idb + epb;
  ASSERT_EQ(second + 2 * epb, whole.size());

  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> comments;  // of the three packets
  };
  auto with = [&](std::size_t at, std::uint32_t value) {
    std::string bytes = whole;
    std::memcpy(bytes.data() + at, &value, 4);
    return bytes;
  };
  const std::string one = "a (1)";
  const Case cases[] = {
      {"whole", whole, {one, one, one}},
      {"cut inside the second packet", whole.substr(0, second + 20), {one, "", ""}},
      {"block length not a multiple of four", with(second + 4, epb + 1), {one, "", ""}},
      {"block length past the file", with(second + 4, 0x00F00000), {one, "", ""}},
      {"block length too short", with(second + 4, 8), {one, "", ""}},
      {"captured length past the block", with(second + 20, 0x10000), {one, "", ""}},
      // The comment's option claims more than its block holds.
      {"option past the block", with(second + epb - 4 - 4 - 8 - 4, 0x7FFF0001), {one, "", one}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string damaged = TempPath("damaged.pcapng");
    {
      std::FILE* f = std::fopen(damaged.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
      std::fclose(f);
    }
    const int fd = ::open(damaged.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<PcapngComments> comments = PcapngComments::Open(fd);
    ::close(fd);
    ASSERT_NE(comments, nullptr);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(comments->Next(), c.comments[i]) << i;
    EXPECT_EQ(comments->Next(), "");  // past the end
  }
}

TEST(PcapngComments, NotPcapngGivesNothing) {
  PacketList list;
  Fill(list, {ProgramTable::kNone});
  const std::string path = TempPath("plain.pcap");
  ASSERT_TRUE(SaveCapture(path, list).ok);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(PcapngComments::Open(fd), nullptr);
  ::close(fd);
}

// A streamed packet waits for its program, at most a while, and the packets
// after it wait with it: the file keeps the capture's order.
TEST(PcapngStream, APacketWaitsForItsProgramThenGoesWithout) {
  ProgramTable programs;
  const std::uint32_t late = programs.Open();
  const std::uint32_t never = programs.Open();
  const std::uint32_t known = programs.Add(Program("known (7)"));
  PacketList list;
  Fill(list, {late, known, never, known});
  const std::string path = TempPath("stream.pcapng");
  PcapStreamWriter writer;
  ASSERT_TRUE(writer.Open(path, &programs).ok);
  {
    auto locked = list.LockList();
    for (std::int32_t row = 0; row < locked.Count(); ++row) {
      ASSERT_TRUE(writer.Append(*locked.Get(row)));
    }
  }
  ASSERT_TRUE(writer.Flush());
  const std::size_t header_only = ReadAll(path).size();
  programs.Set(late, Program("late (8)"));
  ASSERT_TRUE(writer.Flush());
  EXPECT_GT(ReadAll(path).size(), header_only);  // the first two went
  std::this_thread::sleep_for(ProgramTable::kLookUpWait + std::chrono::milliseconds(50));
  ASSERT_TRUE(writer.Flush());
  ASSERT_TRUE(writer.Close().ok);
  const std::vector<std::string> expected = {"late (8)", "known (7)", "", "known (7)"};
  EXPECT_EQ(ProgramsRead(path), expected);
}

}  // namespace
}  // namespace lumacap
