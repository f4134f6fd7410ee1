/*
 * Turns capture statistics into the one-line account a user sees after a file is read, with every
 * count grouped by thousands through GroupedNumber.
 */
#include "capture/read_account.h"

namespace lumacap {

std::string GroupedNumber(std::uint64_t value) {
  const std::string digits = std::to_string(value);
  std::string grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: for 1234567, before index 1 (6 left)
    // and index 4 (3 left), giving "1,234,567"; i != 0 keeps "123456" from getting a leading
    // comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return grouped;
}

std::string FileReadAccount(const CaptureStats& stats, std::uint64_t rows_kept, bool cancelled) {
  const auto count = [](std::uint64_t n, const char* one, const char* many) {
    return GroupedNumber(n) + (n == 1 ? one : many);
  };
  std::string text = cancelled ? "cancelled after " + count(stats.frames_read, " frame", " frames")
                               : count(stats.frames_read, " frame read", " frames read");
  const std::uint64_t stored = stats.pipeline.stored;
  // Fewer rows kept than stored means the oldest were dropped, so the account says "newest N of M"
  // rather than a plain row count.
  if (rows_kept < stored) {
    text += ", newest " + GroupedNumber(rows_kept) + " of " + GroupedNumber(stored) + " kept";
  } else {
    text += ", " + count(rows_kept, " row", " rows");
  }
  if (stats.link_skipped != 0) {
    text += ", " + GroupedNumber(stats.link_skipped) + " without an IP datagram";
  }
  return text;
}

}  // namespace lumacap
