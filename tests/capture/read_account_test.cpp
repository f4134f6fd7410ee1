// What a file read came to, as both programs tell it.
#include "capture/read_account.h"

#include <gtest/gtest.h>

namespace lumacap {
namespace {

CaptureStats Read(std::uint64_t frames, std::uint64_t stored, std::uint64_t skipped = 0) {
  CaptureStats stats;
  stats.frames_read = frames;
  stats.pipeline.stored = stored;
  stats.link_skipped = skipped;
  return stats;
}

TEST(FileReadAccount, SaysWhatWasReadKeptAndWhetherItWasCancelled) {
  struct Case {
    CaptureStats stats;
    std::uint64_t kept;
    bool cancelled;
    const char* said;
  };
  const Case cases[] = {
      {Read(1, 1), 1, false, "1 frame read, 1 row"},
      {Read(4, 3, 1), 3, false, "4 frames read, 3 rows, 1 without an IP datagram"},
      // The store kept only the newest: never mistaken for the whole file.
      {Read(1000000, 1000000), 99989, false,
       "1,000,000 frames read, newest 99,989 of 1,000,000 kept"},
      {Read(5000, 4990, 10), 4990, true,
       "cancelled after 5,000 frames, 4,990 rows, 10 without an IP datagram"},
      {Read(0, 0), 0, true, "cancelled after 0 frames, 0 rows"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileReadAccount(c.stats, c.kept, c.cancelled), c.said);
  }
  EXPECT_EQ(GroupedNumber(0), "0");
  EXPECT_EQ(GroupedNumber(999), "999");
  EXPECT_EQ(GroupedNumber(1000), "1,000");
  EXPECT_EQ(GroupedNumber(18446744073709551615u), "18,446,744,073,709,551,615");
}

}  // namespace
}  // namespace lumacap
