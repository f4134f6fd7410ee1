/*
 * Looks up the program's fixed texts by number in a small constant table. It scans the table in
 * order and gives an empty string for any number it lacks.
 */
#include "gui/string_table.h"

#include <array>

namespace lumacap {

namespace {

struct NumberedText {
  int id;
  const char* text;
};

constexpr std::array<NumberedText, 4> kTexts{{
    {kStrFreeware, "FREEWARE"},
    {kStrCopyright, "Copyright (C) 2026 The Lumacap developers"},
    {kStrWebAddress, "https://lumacap.org/"},
    {kStrCloseTheApplication, "Close the application?"},
}};

}  // namespace

QString LoadResString(int id) {
  for (const NumberedText& entry : kTexts) {
    if (entry.id == id) return QString::fromLatin1(entry.text);
  }
  return {};
}

}  // namespace lumacap
