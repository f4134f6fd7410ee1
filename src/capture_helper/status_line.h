#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumacap::helper {

// The longest status line we write, without its newline: a parent reads
// lines into a bounded buffer, and libpcap's texts are at most a few hundred
// bytes anyway.
inline constexpr std::size_t kMaxStatusLine = 1000;

// `prefix` followed by `text` with every byte outside printable ASCII shown
// as \xHH and a backslash as \\, so no control byte reaches a terminal or
// splits a line. Cut with "..." where the line would pass kMaxStatusLine.
std::string StatusLine(std::string_view prefix, std::string_view text);

// The lines of the status protocol on standard error, one write each.
void ReportOpened(std::string_view interface);
void ReportError(std::int32_t code, std::string_view text);
void ReportDropped(std::uint64_t dropped);
void ReportFailed(std::string_view text);

}  // namespace lumacap::helper
