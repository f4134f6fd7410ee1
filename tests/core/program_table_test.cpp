#include "core/program_table.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumacap {
namespace {

std::shared_ptr<const ProgramInfo> Program(const char* text) {
  return std::make_shared<const ProgramInfo>(ProgramInfo{text, {}});
}

TEST(ProgramTable, AnEntryIsEmptyUntilItsProgramIsKnown) {
  ProgramTable table;
  const std::uint32_t flow = table.Open();
  const std::uint32_t file_row = table.Add(Program("sshd (812)"));
  EXPECT_NE(flow, ProgramTable::kNone);
  EXPECT_NE(flow, file_row);
  EXPECT_EQ(table.Get(flow), nullptr);
  EXPECT_FALSE(table.Settled(flow));
  EXPECT_TRUE(table.Settled(file_row));
  ASSERT_NE(table.Get(file_row), nullptr);
  EXPECT_EQ(table.Get(file_row)->text, "sshd (812)");

  table.Set(flow, Program("firefox (4242)"));
  ASSERT_NE(table.Get(flow), nullptr);
  EXPECT_EQ(table.Get(flow)->text, "firefox (4242)");
  EXPECT_TRUE(table.Settled(flow));
  // Asked again: shown meanwhile, settled by the answer (nobody's here).
  const std::uint32_t again = table.Add(table.Get(flow), false);
  EXPECT_EQ(table.Get(again)->text, "firefox (4242)");
  EXPECT_FALSE(table.Settled(again));
  table.Set(again, nullptr);
  EXPECT_TRUE(table.Settled(again));
  EXPECT_EQ(table.Get(again), nullptr);
  EXPECT_TRUE(table.Settled(ProgramTable::kNone));
  // Nothing names kNone, nor a number not handed out yet.
  table.Set(ProgramTable::kNone, Program("x"));
  EXPECT_EQ(table.Get(ProgramTable::kNone), nullptr);
  EXPECT_EQ(table.Get(file_row + 1), nullptr);
  table.Set(file_row + 1, Program("x"));
  EXPECT_EQ(table.Get(table.Open()), nullptr);
}

TEST(ProgramTable, ANumberNamesItsEntryUntilTheRingHasGoneRound) {
  ProgramTable table;
  const std::uint32_t first = table.Add(Program("first"));
  std::uint32_t last = first;
  for (std::uint32_t i = 1; i < ProgramTable::kCapacity / 2; ++i) last = table.Open();
  EXPECT_TRUE(table.Fresh(first));
  last = table.Open();
  EXPECT_FALSE(table.Fresh(first));  // half the ring behind: take a new number
  ASSERT_NE(table.Get(first), nullptr);
  while (last - first < ProgramTable::kCapacity - 1) last = table.Open();
  ASSERT_NE(table.Get(first), nullptr);
  // Its slot is taken by the next number: the old one names nothing, and
  // setting it does not touch the new entry.
  const std::uint32_t next = table.Open();
  EXPECT_EQ(table.Get(first), nullptr);
  table.Set(first, Program("stale"));
  EXPECT_EQ(table.Get(next), nullptr);
  EXPECT_TRUE(table.Fresh(next));
}

}  // namespace
}  // namespace lumacap
