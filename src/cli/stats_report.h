#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/stats/traffic_stats.h"

namespace lumacap {

class HostNames;
class ProgramTable;

// The conversations and endpoints of a capture as aligned text for a
// terminal, largest first: the top `lines` of each (0: all of them), then
// what the rest and the folded ones come to. Columns that are empty in every
// line shown (names nobody resolved, programs nobody asked for) are left out.
std::string StatsReport(TrafficSnapshot snapshot, const HostNames& names,
                        const ProgramTable* programs, std::uint64_t lines);

// The same, line by line to `write`, without the whole text in memory.
using ReportSink = std::function<void(std::string_view)>;
void WriteStatsReport(TrafficSnapshot snapshot, const HostNames& names,
                      const ProgramTable* programs, std::uint64_t lines, const ReportSink& write);

}  // namespace lumacap
