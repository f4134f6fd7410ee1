/*
 * Hands out rising numbers and keeps each one's program in a ring slot at number % kCapacity, with
 * every public call under one mutex. A slot records the number it was last given to, so Names can
 * tell a current number from one whose slot has since been reused. Open and Add create entries,
 * Set fills them in, and Get, Settled and Fresh read them.
 */
#include "core/program_table.h"

namespace lumacap {

std::uint32_t ProgramTable::Open() { return Add(nullptr, false); }

std::uint32_t ProgramTable::Add(std::shared_ptr<const ProgramInfo> info, bool settled) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // After 2^32 numbers the count starts again, past kNone.
  if (++newest_ == kNone) ++newest_;
  // The ring grows as numbers are handed out, up to its capacity.
  const std::size_t index = newest_ % kCapacity;
  if (index >= entries_.size()) entries_.resize(index + 1);
  Entry& entry = entries_[index];
  entry.number = newest_;
  entry.settled = settled;
  entry.info = std::move(info);
  return newest_;
}

void ProgramTable::Set(std::uint32_t number, std::shared_ptr<const ProgramInfo> info,
                       bool settled) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!Names(number)) return;
  Entry& entry = entries_[number % kCapacity];
  entry.info = std::move(info);
  entry.settled = settled;
}

bool ProgramTable::Settled(std::uint32_t number) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !Names(number) || entries_[number % kCapacity].settled;
}

std::shared_ptr<const ProgramInfo> ProgramTable::Get(std::uint32_t number) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return Names(number) ? entries_[number % kCapacity].info : nullptr;
}

bool ProgramTable::Fresh(std::uint32_t number) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Unsigned subtraction keeps this right across the wrap: with newest_ at 3 and number
  // 0xFFFFFFF0, the difference is 19.
  return Names(number) && newest_ - number < kCapacity / 2;
}

bool ProgramTable::Names(std::uint32_t number) const {
  const std::size_t index = number % kCapacity;
  return number != kNone && index < entries_.size() && entries_[index].number == number;
}

}  // namespace lumacap
