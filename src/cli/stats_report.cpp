#include "cli/stats_report.h"

#include <algorithm>

#include "core/names/host_names.h"
#include "core/stats/stats_rows.h"

namespace lumacap {

namespace {

using Table = std::vector<std::vector<std::string>>;

const std::string kEmpty = "-";

// Columns on a terminal: one per character, not per byte.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A count or a duration, not an address.
bool IsNumber(const std::string& text) {
  return !text.empty() && std::count(text.begin(), text.end(), '.') <= 1 &&
         std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The header and rows, aligned: numbers to the right, texts to the left;
// an empty cell as "-", so that every line splits into its columns at the
// spaces.
std::string Aligned(const std::vector<std::string>& headers, const Table& rows) {
  const std::size_t columns = headers.size();
  std::vector<bool> shown(columns, false), numeric(columns, true);
  std::vector<std::size_t> width(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) {
    for (const auto& row : rows) {
      if (row[c].empty()) continue;
      shown[c] = true;
      numeric[c] = numeric[c] && IsNumber(row[c]);
      width[c] = std::max(width[c], Width(row[c]));
    }
    width[c] = std::max(width[c], Width(headers[c]));
  }
  std::string out;
  auto line = [&](const std::vector<std::string>& cells) {
    std::string text;
    for (std::size_t c = 0; c < columns; ++c) {
      if (!shown[c]) continue;
      if (!text.empty()) text += "  ";
      const std::string& cell = cells[c].empty() ? kEmpty : cells[c];
      const std::string pad(width[c] - Width(cell), ' ');
      text += numeric[c] ? pad + cell : cell + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + '\n';
  };
  line(headers);
  for (const auto& row : rows) line(row);
  return out;
}

// `count` of them in all, `listed` of those in lines of their own, `shown`
// of those shown.
std::string Title(const char* what, std::uint64_t count, std::size_t listed, std::size_t shown) {
  std::string title = std::string(what) + ": " + std::to_string(count);
  if (shown < listed) {
    title += ", the largest " + std::to_string(shown) + " (--stats=all shows every one)";
  } else {
    title += ", largest first";
  }
  return title + '\n';
}

}  // namespace

std::string StatsReport(TrafficSnapshot s, const HostNames& names, const ProgramTable* programs,
                        std::uint64_t lines) {
  SortLargestFirst(s.conversations);
  SortLargestFirst(s.endpoints);
  auto shown_of = [lines](std::size_t count) {
    return lines == 0 ? count : std::min<std::size_t>(count, static_cast<std::size_t>(lines));
  };

  std::string out;
  {
    const std::size_t shown = shown_of(s.conversations.size());
    Table rows;
    for (std::size_t i = 0; i < shown; ++i) {
      rows.push_back(ConversationCells(s.conversations[i], &names, programs));
    }
    if (s.folded_conversations != 0) rows.push_back(OtherConversationsCells(s));
    out += Title("Conversations", s.conversations.size() + s.folded_conversations,
                 s.conversations.size(), shown);
    out += Aligned(ConversationHeaders(), rows);
  }
  {
    const std::size_t shown = shown_of(s.endpoints.size());
    Table rows;
    for (std::size_t i = 0; i < shown; ++i) {
      rows.push_back(EndpointCells(s.endpoints[i].first, s.endpoints[i].second, &names));
    }
    const EndpointCount& other = s.other_endpoints;
    if (other.sent.datagrams + other.received.datagrams != 0) {
      rows.push_back(OtherEndpointsCells(other));
    }
    out += '\n' + Title("Endpoints", s.endpoints.size(), s.endpoints.size(), shown);
    out += Aligned(EndpointHeaders(), rows);
  }
  return out;
}

}  // namespace lumacap
