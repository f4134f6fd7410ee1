#include "core/packet_columns.h"

namespace lumacap {

namespace {
bool InList(int column) { return column >= 0 && column < kColumnCount; }
}  // namespace

std::string_view ColumnCaption(int column) {
  // Every caption, the empty one too, is a literal: its view ends in a NUL.
  return InList(column) ? kPacketColumns[static_cast<std::size_t>(column)].caption : "";
}

std::string_view ColumnText(const listview_data& record, int column, ColumnDigits& digits) {
  return InList(column) ? kPacketColumns[static_cast<std::size_t>(column)].text(record, digits)
                        : std::string_view();
}

void AppendColumnTexts(std::string& out, const listview_data& record) {
  ColumnDigits digits;
  for (const PacketColumn& column : kPacketColumns) {
    if (&column != &kPacketColumns.front()) out.push_back('\t');
    out.append(column.text(record, digits));
  }
}

}  // namespace lumacap
