#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/packet_record.h"

namespace lumacap {

// Room for the one column made from a number (Length, in decimal).
using ColumnDigits = std::array<char, 12>;

// One column of the packet list: its caption and how a record's text in it
// is made (a view into the record, or for a number its text in `digits`).
struct PacketColumn {
  std::string_view caption;
  std::string_view (*text)(const listview_data& record, ColumnDigits& digits);
};

// The packet list's columns: the list shows them in this order, the export
// writes them first on every line and the terminal tool prints them.
inline constexpr std::array<PacketColumn, 6> kPacketColumns = {{
    {"Time stamp", [](const listview_data& r, ColumnDigits&) { return r.TimeStamp(); }},
    {"Source", [](const listview_data& r, ColumnDigits&) { return r.Source(); }},
    {"Destination", [](const listview_data& r, ColumnDigits&) { return r.Destination(); }},
    {"Length",
     [](const listview_data& r, ColumnDigits& digits) {
       const auto res = std::to_chars(digits.data(), digits.data() + digits.size(), r.Length());
       return std::string_view(digits.data(), static_cast<std::size_t>(res.ptr - digits.data()));
     }},
    {"Protocol", [](const listview_data& r, ColumnDigits&) { return r.Protocol(); }},
    {"Info", [](const listview_data& r, ColumnDigits&) { return r.Info(); }},
}};
inline constexpr int kColumnCount = static_cast<int>(kPacketColumns.size());

// A column's caption; empty for a column outside the list. Every caption
// is a literal, so its view ends in a NUL.
std::string_view ColumnCaption(int column);

// A record's text in one column; empty for a column outside the list.
std::string_view ColumnText(const listview_data& record, int column, ColumnDigits& digits);

// Appends a record's column texts in column order, separated by tabs.
void AppendColumnTexts(std::string& out, const listview_data& record);

}  // namespace lumacap
