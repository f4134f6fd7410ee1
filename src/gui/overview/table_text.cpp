/*
 * Turns a header and rows of cell texts into one string, either tab-separated for the clipboard or
 * CSV for a file. Each line is appended to a single output string, header first, then the rows in
 * the order given.
 */
#include "gui/overview/table_text.h"

namespace lumacap {

namespace {

void AppendTabLine(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // A separator goes between cells only, never after the last one.
    if (i != 0) out += '\t';
    out += cells[i];
  }
  out += '\n';
}

void AppendCsvField(std::string& out, const std::string& field) {
  // A field without a comma, quote, CR or LF is written as it is; otherwise a"b is written as
  // "a""b", quotes included.
  if (field.find_first_of(",\"\r\n") == std::string::npos) {
    out += field;
    return;
  }
  out += '"';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendCsvLine(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) out += ',';
    AppendCsvField(out, cells[i]);
  }
  // CR LF ends every line, the last one included.
  out += "\r\n";
}

}  // namespace

std::string TabSeparatedText(const std::vector<std::string>& headers, const TableRows& rows) {
  std::string out;
  AppendTabLine(out, headers);
  for (const auto& row : rows) AppendTabLine(out, row);
  return out;
}

std::string CsvText(const std::vector<std::string>& headers, const TableRows& rows) {
  std::string out;
  AppendCsvLine(out, headers);
  for (const auto& row : rows) AppendCsvLine(out, row);
  return out;
}

}  // namespace lumacap
