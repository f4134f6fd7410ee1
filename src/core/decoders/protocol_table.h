#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/decoders/decoders.h"
#include "core/filters/filter_settings.h"

namespace lumacap {

using Decoder = DecodeResult (*)(const Datagram&, const FilterSettings&, RecordBuilder&);

// One protocol as the program knows it: the IPv4 protocol number, the name
// that the Protocol column, the filter's check box and the settings key
// show, the filter switch that governs it and its decoder.
struct ProtocolRow {
  std::uint8_t number;
  std::string_view name;
  bool FilterSettings::*enabled;
  Decoder decode;
};

// Every protocol in the order the filters list it. The last row stands for
// every number the others do not name (its number is not used): its rows
// show the number in brackets, "(89)", with no Info and no payload.
inline constexpr std::array<ProtocolRow, 5> kProtocolTable = {{
    {1, "ICMP", &FilterSettings::ProtocolICMP, DecodeICMP},
    {2, "IGMP", &FilterSettings::ProtocolIGMP, DecodeIGMP},
    {6, "TCP", &FilterSettings::ProtocolTCP, DecodeTCP},
    {17, "UDP", &FilterSettings::ProtocolUDP, DecodeUDP},
    {0, "Other", &FilterSettings::ProtocolOther, nullptr},
}};

namespace protocol_table_detail {
inline constexpr std::size_t kOtherRow = kProtocolTable.size() - 1;
// The row of every protocol number, so the per-datagram look-up is one load.
inline constexpr auto kRowOfNumber = [] {
  std::array<std::uint8_t, 256> rows{};
  rows.fill(static_cast<std::uint8_t>(kOtherRow));
  for (std::size_t i = 0; i < kOtherRow; ++i) {
    rows[kProtocolTable[i].number] = static_cast<std::uint8_t>(i);
  }
  return rows;
}();
}  // namespace protocol_table_detail

// The row that governs a protocol number: its own, or the last one.
inline const ProtocolRow& ProtocolFor(std::uint8_t number) {
  return kProtocolTable[protocol_table_detail::kRowOfNumber[number]];
}

// Whether a row stands for the numbers no other row names.
inline bool IsOtherProtocols(const ProtocolRow& row) {
  return &row == &kProtocolTable[protocol_table_detail::kOtherRow];
}

}  // namespace lumacap
