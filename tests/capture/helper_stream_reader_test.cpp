// The reader of the capture helper's stream takes what another process
// wrote: frames that arrive in pieces are put together, and a header that is
// not the helper's or a frame longer than the snapshot length is damage.
#include "capture/helper_stream_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "capture/interruptible_stream.h"

namespace lumacap {
namespace {

using Bytes = std::vector<std::uint8_t>;

void Put32(Bytes& out, std::uint32_t value) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
  out.insert(out.end(), p, p + 4);
}

Bytes FileHeader(std::uint32_t magic = 0xA1B2C3D4, std::uint32_t snap = 8192,
                 std::uint32_t link = 101) {
  Bytes out;
  Put32(out, magic);
  out.insert(out.end(), {2, 0, 4, 0});  // version 2.4, this byte order
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, snap);
  Put32(out, link);
  return out;
}

Bytes Frame(std::uint32_t sec, std::uint32_t caplen, std::uint8_t fill) {
  Bytes out;
  Put32(out, sec);
  Put32(out, 7);
  Put32(out, caplen);
  Put32(out, caplen + 10);
  out.insert(out.end(), caplen, fill);
  return out;
}

struct Seen {
  std::vector<std::uint32_t> seconds;
  std::vector<std::uint32_t> lengths;
  bool intact = true;
};

void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  auto* seen = reinterpret_cast<Seen*>(user);
  seen->seconds.push_back(static_cast<std::uint32_t>(header->ts.tv_sec));
  seen->lengths.push_back(header->caplen);
  for (std::uint32_t i = 0; i < header->caplen; ++i) {
    if (bytes[i] != static_cast<std::uint8_t>(header->ts.tv_sec)) seen->intact = false;
  }
  if (header->len != header->caplen + 10 || header->ts.tv_usec != 7) seen->intact = false;
}

// A pipe whose write end the test writes to in pieces, and a stream over its
// read end.
class HelperStreamReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    stream_ = std::make_unique<InterruptibleStream>(fds[0]);
    write_fd_ = fds[1];
  }
  void TearDown() override { CloseWriter(); }
  void Write(const Bytes& bytes) {
    ASSERT_EQ(::write(write_fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseWriter() {
    if (write_fd_ >= 0) ::close(write_fd_);
    write_fd_ = -1;
  }

  std::unique_ptr<InterruptibleStream> stream_;
  int write_fd_ = -1;
  std::atomic<bool> stop_{false};
};

TEST_F(HelperStreamReaderTest, FramesInPiecesArriveWholeAndInOrder) {
  HelperStreamReader reader(*stream_);
  Bytes all = FileHeader();
  for (std::uint32_t i = 1; i <= 3; ++i) {
    const Bytes frame = Frame(i, 100 * i, static_cast<std::uint8_t>(i));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  // The header, then every frame cut in the middle of its header and data.
  Write(Bytes(all.begin(), all.begin() + 30));
  ASSERT_EQ(reader.ReadHeader(), HelperStreamReader::Status::Frames);
  EXPECT_EQ(reader.LinkType(), DLT_RAW);
  EXPECT_EQ(reader.SnapLength(), 8192u);
  Seen seen;
  Write(Bytes(all.begin() + 30, all.begin() + 200));
  EXPECT_EQ(reader.Read(10, OnFrame, reinterpret_cast<u_char*>(&seen), stop_),
            HelperStreamReader::Status::Frames);
  EXPECT_EQ(seen.seconds, (std::vector<std::uint32_t>{1}));
  Write(Bytes(all.begin() + 200, all.end()));
  CloseWriter();
  EXPECT_EQ(reader.Read(10, OnFrame, reinterpret_cast<u_char*>(&seen), stop_),
            HelperStreamReader::Status::Frames);
  EXPECT_EQ(seen.seconds, (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(seen.lengths, (std::vector<std::uint32_t>{100, 200, 300}));
  EXPECT_TRUE(seen.intact);
  // The writer is gone: the stream has ended.
  EXPECT_EQ(reader.Read(10, OnFrame, reinterpret_cast<u_char*>(&seen), stop_),
            HelperStreamReader::Status::Ended);
}

// A far host's stream (over ssh) is written in that host's byte order, and a
// configured command may write nanosecond time stamps.
TEST_F(HelperStreamReaderTest, AFarHostsByteOrderAndNanosecondsAreRead) {
  const auto swapped = [](Bytes bytes) {
    for (std::size_t at = 0; at + 4 <= bytes.size(); at += 4) {
      std::swap(bytes[at], bytes[at + 3]);
      std::swap(bytes[at + 1], bytes[at + 2]);
    }
    return bytes;
  };
  for (const bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "this byte order");
    SetUp();
    HelperStreamReader reader(*stream_);
    Bytes header = FileHeader(0xA1B23C4D, 8192, 101);
    Bytes frame = Frame(5, 4, 5);
    // 7 microseconds, as nanoseconds.
    const std::uint32_t nanoseconds = 7999;
    std::memcpy(frame.data() + 4, &nanoseconds, sizeof nanoseconds);
    if (swap) {
      // Every field of the headers is 32 bits but the version's two 16-bit
      // ones, which swap within their own halves.
      header = swapped(header);
      std::swap(header[4], header[6]);
      std::swap(header[5], header[7]);
      Bytes head(frame.begin(), frame.begin() + 16);
      head = swapped(head);
      std::copy(head.begin(), head.end(), frame.begin());
    }
    Write(header);
    Write(frame);
    CloseWriter();
    ASSERT_EQ(reader.ReadHeader(), HelperStreamReader::Status::Frames) << reader.Problem();
    EXPECT_EQ(reader.LinkType(), DLT_RAW);
    EXPECT_EQ(reader.SnapLength(), 8192u);
    Seen seen;
    EXPECT_EQ(reader.Read(10, OnFrame, reinterpret_cast<u_char*>(&seen), stop_),
              HelperStreamReader::Status::Frames);
    EXPECT_EQ(seen.seconds, (std::vector<std::uint32_t>{5}));
    EXPECT_TRUE(seen.intact);
  }
}

TEST_F(HelperStreamReaderTest, WhatIsNotTheHelpersStreamIsDamage) {
  struct Case {
    const char* what;
    Bytes header;
    Bytes frame;
    HelperStreamReader::Status header_status;
  };
  // A header that states a length of 4 GiB, and no data behind it.
  Bytes huge = Frame(1, 0, 0);
  const std::uint32_t four_gib = 0xFFFFFFF0;
  std::memcpy(huge.data() + 8, &four_gib, sizeof four_gib);
  const Case cases[] = {
      {"another byte order", FileHeader(0xD4C3B2A1), {}, HelperStreamReader::Status::Damaged},
      {"another byte order's magic on this order's fields",
       FileHeader(0xD4C3B23C),
       {},
       HelperStreamReader::Status::Damaged},
      {"a frame beyond the snapshot length", FileHeader(0xA1B2C3D4, 64), Frame(1, 65, 1),
       HelperStreamReader::Status::Frames},
      {"a frame beyond any snapshot length", FileHeader(0xA1B2C3D4, 0xFFFFFFFF), huge,
       HelperStreamReader::Status::Frames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    HelperStreamReader reader(*stream_);
    Write(c.header);
    Write(c.frame);
    CloseWriter();
    ASSERT_EQ(reader.ReadHeader(), c.header_status);
    if (c.header_status == HelperStreamReader::Status::Frames) {
      Seen seen;
      EXPECT_EQ(reader.Read(10, OnFrame, reinterpret_cast<u_char*>(&seen), stop_),
                HelperStreamReader::Status::Damaged);
      EXPECT_TRUE(seen.seconds.empty());
    }
    EXPECT_FALSE(reader.Problem().empty());
  }
}

TEST_F(HelperStreamReaderTest, AStreamCutShortOrStoppedEndsWithoutAFrame) {
  HelperStreamReader reader(*stream_);
  Write(FileHeader());
  const Bytes frame = Frame(1, 50, 1);
  Write(Bytes(frame.begin(), frame.begin() + 40));
  ASSERT_EQ(reader.ReadHeader(), HelperStreamReader::Status::Frames);
  // Stop asked for: no frame handed on, the read returns at once.
  stop_ = true;
  Seen seen;
  EXPECT_EQ(reader.Read(10, OnFrame, reinterpret_cast<u_char*>(&seen), stop_),
            HelperStreamReader::Status::Frames);
  stop_ = false;
  CloseWriter();
  EXPECT_EQ(reader.Read(10, OnFrame, reinterpret_cast<u_char*>(&seen), stop_),
            HelperStreamReader::Status::Ended);
  EXPECT_TRUE(seen.seconds.empty());
}

}  // namespace
}  // namespace lumacap
