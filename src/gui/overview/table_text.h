#pragma once

#include <string>
#include <vector>

namespace lumacap {

using TableRows = std::vector<std::vector<std::string>>;

// The header and rows as tab-separated lines, as the clipboard takes a
// table: one line per row, ending in "\n". The cells hold no tabs or line
// breaks (the engine's texts escape them).
std::string TabSeparatedText(const std::vector<std::string>& headers, const TableRows& rows);

// The header and rows as CSV (RFC 4180): comma-separated, a field holding a
// comma, a quote, CR or LF put in quotes with its quotes doubled, every line
// ending in CR LF. UTF-8, as the cells are.
std::string CsvText(const std::vector<std::string>& headers, const TableRows& rows);

}  // namespace lumacap
