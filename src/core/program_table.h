#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumacap {

// Which program sent or received a row: what its Program column shows and,
// for the payload pane, the program's whole command line.
struct ProgramInfo {
  std::string text;          // "firefox (4242)", "user root", "kernel"
  std::string command_line;  // empty when unknown
};

// The programs of a capture's rows. A record keeps a number of this table,
// not the text: a live row is stored before its program is known (the
// look-up runs off the capture thread), and every row of one flow shares one
// entry, which the look-up fills in once.
//
// Numbers are handed out in turn and their entries live in a ring: a number
// names its entry until kCapacity more have been handed out, then it names
// nothing. The store keeps rows, not numbers, so whoever hands numbers to
// rows takes a new one for a flow whose number is no longer Fresh(): a row
// still in the store then always names a live entry. Thread-safe.
class ProgramTable {
 public:
  static constexpr std::uint32_t kNone = 0;
  static constexpr std::uint32_t kCapacity = 1u << 18;
  // How long a row's writer (a printed line, a saved packet) waits for the
  // row's program before it writes the row without one.
  static constexpr std::chrono::milliseconds kLookUpWait{250};

  // A new entry whose program is not known yet.
  std::uint32_t Open();
  // A new entry with a program: settled (a row read from a file), or shown
  // until the look-up settles it (a flow asked about again).
  std::uint32_t Add(std::shared_ptr<const ProgramInfo> info, bool settled = true);
  // Fills in an entry (null: nobody's); nothing happens for a number that
  // names nothing. An entry that is not settled may be set again.
  void Set(std::uint32_t number, std::shared_ptr<const ProgramInfo> info, bool settled = true);
  // The entry's program; null while it is not known, when it is nobody's,
  // for kNone and for a number that names nothing any more.
  std::shared_ptr<const ProgramInfo> Get(std::uint32_t number) const;
  // Whether the entry's look-up has given its answer (true for kNone and a
  // number that names nothing: there is nothing to wait for).
  bool Settled(std::uint32_t number) const;
  // Whether rows stored from now on may still carry `number`: it is at most
  // half the ring behind the newest.
  bool Fresh(std::uint32_t number) const;

 private:
  struct Entry {
    std::uint32_t number = kNone;
    bool settled = false;
    std::shared_ptr<const ProgramInfo> info;
  };
  bool Names(std::uint32_t number) const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint32_t newest_ = kNone;
};

}  // namespace lumacap
