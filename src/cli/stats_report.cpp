#include "cli/stats_report.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "core/names/host_names.h"
#include "core/stats/stats_rows.h"

namespace lumacap {

namespace {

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

using Cells = std::vector<std::string>;
// Calls its argument with each row's cells in turn.
using RowSource = std::function<void(const std::function<void(const Cells&)>&)>;

// The header and rows, aligned: numbers to the right, texts to the left;
// an empty cell as "-", so that every line splits into its columns at the
// spaces. The rows are made twice, once for the widths and once to be
// written, rather than all kept: every conversation of a long capture may
// be asked for.
void WriteAligned(const Cells& headers, const RowSource& rows, const ReportSink& write) {
  const std::size_t columns = headers.size();
  std::vector<bool> shown(columns, false), numeric(columns, true);
  std::vector<std::size_t> width(columns, 0);
  for (std::size_t c = 0; c < columns; ++c) width[c] = Width(headers[c]);
  rows([&](const Cells& row) {
    for (std::size_t c = 0; c < columns; ++c) {
      if (row[c].empty()) continue;
      shown[c] = true;
      numeric[c] = numeric[c] && IsNumber(row[c]);
      width[c] = std::max(width[c], Width(row[c]));
    }
  });
  std::string text;
  auto line = [&](const Cells& cells) {
    text.clear();
    for (std::size_t c = 0; c < columns; ++c) {
      if (!shown[c]) continue;
      if (!text.empty()) text += "  ";
      const std::string& cell = cells[c].empty() ? kEmpty : cells[c];
      const std::size_t pad = width[c] - Width(cell);
      if (numeric[c]) text.append(pad, ' ');
      text += cell;
      if (!numeric[c]) text.append(pad, ' ');
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += '\n';
    write(text);
  };
  line(headers);
  rows(line);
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

void WriteStatsReport(TrafficSnapshot s, const HostNames& names, const ProgramTable* programs,
                      std::uint64_t lines, const ReportSink& write) {
  SortLargestFirst(s.conversations);
  SortLargestFirst(s.endpoints);
  auto shown_of = [lines](std::size_t count) {
    return lines == 0 ? count : std::min<std::size_t>(count, static_cast<std::size_t>(lines));
  };

  {
    const std::size_t shown = shown_of(s.conversations.size());
    write(Title("Conversations", s.conversations.size() + s.folded_conversations,
                s.conversations.size(), shown));
    WriteAligned(
        ConversationHeaders(),
        [&](const std::function<void(const Cells&)>& row) {
          for (std::size_t i = 0; i < shown; ++i) {
            row(ConversationCells(s.conversations[i], &names, programs));
          }
          if (s.folded_conversations != 0) row(OtherConversationsCells(s));
        },
        write);
  }
  {
    const std::size_t shown = shown_of(s.endpoints.size());
    write('\n' + Title("Endpoints", s.endpoints.size(), s.endpoints.size(), shown));
    WriteAligned(
        EndpointHeaders(),
        [&](const std::function<void(const Cells&)>& row) {
          for (std::size_t i = 0; i < shown; ++i) {
            row(EndpointCells(s.endpoints[i].first, s.endpoints[i].second, &names));
          }
          const EndpointCount& other = s.other_endpoints;
          if (other.sent.datagrams + other.received.datagrams != 0) row(OtherEndpointsCells(other));
        },
        write);
  }
}

std::string StatsReport(TrafficSnapshot snapshot, const HostNames& names,
                        const ProgramTable* programs, std::uint64_t lines) {
  std::string out;
  WriteStatsReport(std::move(snapshot), names, programs, lines,
                   [&out](std::string_view text) { out += text; });
  return out;
}

}  // namespace lumacap
