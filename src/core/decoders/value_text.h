#pragma once

#include <cstdint>
#include <span>
#include <string_view>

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

}  // namespace lumacap
