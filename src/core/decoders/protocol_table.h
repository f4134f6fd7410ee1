#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/decoders/decoders.h"
#include "core/filters/filter_settings.h"

namespace lumacap {

using Decoder = DecodeResult (*)(const Datagram&, const FilterSettings&, RecordBuilder&);

// One protocol as the program knows it: the IP protocol number, the name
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

// The protocols of IPv6 rows, by Next Header, under the same switches:
// ICMPv6 (and with it MLD) follows the ICMP switch, TCP and UDP keep their
// decoders, and every other value (IGMP's 2 too: it has no IPv6 form) is an
// "Other" row. Not a filter list of its own: the filters list the table above.
inline constexpr std::array<ProtocolRow, 4> kIPv6ProtocolTable = {{
    {58, "ICMPv6", &FilterSettings::ProtocolICMP, DecodeICMPv6},
    {6, "TCP", &FilterSettings::ProtocolTCP, DecodeTCP},
    {17, "UDP", &FilterSettings::ProtocolUDP, DecodeUDP},
    {0, "Other", &FilterSettings::ProtocolOther, nullptr},
}};

namespace protocol_table_detail {
// The row of every protocol number, so the per-datagram look-up is one load.
template <std::size_t N>
constexpr std::array<std::uint8_t, 256> RowsOfNumbers(const std::array<ProtocolRow, N>& table) {
  std::array<std::uint8_t, 256> rows{};
  rows.fill(static_cast<std::uint8_t>(N - 1));
  for (std::size_t i = 0; i + 1 < N; ++i) rows[table[i].number] = static_cast<std::uint8_t>(i);
  return rows;
}
inline constexpr auto kRowOfNumber = RowsOfNumbers(kProtocolTable);
inline constexpr auto kRowOfNextHeader = RowsOfNumbers(kIPv6ProtocolTable);
}  // namespace protocol_table_detail

// The row that governs a protocol number: its own, or the last one.
inline const ProtocolRow& ProtocolFor(std::uint8_t number) {
  return kProtocolTable[protocol_table_detail::kRowOfNumber[number]];
}

// The same for an IPv6 upper layer's Next Header.
inline const ProtocolRow& IPv6ProtocolFor(std::uint8_t next_header) {
  return kIPv6ProtocolTable[protocol_table_detail::kRowOfNextHeader[next_header]];
}

// Whether a row stands for the numbers no other row of its table names.
inline bool IsOtherProtocols(const ProtocolRow& row) { return row.decode == nullptr; }

}  // namespace lumacap
