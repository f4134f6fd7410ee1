#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/fixed_text.h"

namespace lumacap {

// One entry of a name table: a header field's value and the text shown for
// it. The decoders keep their names in such tables rather than in if-chains.
struct ValueText {
  std::uint8_t value;
  std::string_view text;
};

// The entry for `value`, or nullptr when the table has none.
inline const ValueText* FindValue(std::span<const ValueText> table, std::uint8_t value) {
  for (const ValueText& entry : table) {
    if (entry.value == value) return &entry;
  }
  return nullptr;
}

// The text for `value`, or `fallback` when the table has none.
inline std::string_view TextOf(std::span<const ValueText> table, std::uint8_t value,
                               std::string_view fallback = {}) {
  const ValueText* entry = FindValue(table, value);
  return entry != nullptr ? entry->text : fallback;
}

// The Info of an ICMP or ICMPv6 message: "Type=N Code=N", the type's name
// when `types` has one, and for a type whose name opens a bracket for its
// code (`codes` not empty) the code's text, or "???)" for an unknown code.
// Returns the type's entry, or nullptr for an unnamed type.
template <std::size_t N>
const ValueText* AppendTypeAndCode(FixedText<N>& info, std::uint8_t type, std::uint8_t code,
                                   std::span<const ValueText> types,
                                   std::span<const ValueText> codes) {
  constexpr std::string_view kUnknownCode = "?\?\?)";  // escaped: "??)" would be a trigraph
  const ValueText* known = FindValue(types, type);
  info.append("Type=").append_uint(type).append(" Code=").append_uint(code);
  if (known != nullptr) info.append(known->text);
  if (!codes.empty()) info.append(TextOf(codes, code, kUnknownCode));
  return known;
}

}  // namespace lumacap
