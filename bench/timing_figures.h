#pragma once

// Median, 99th percentile and maximum of a set of timings in milliseconds:
// how the bench programs and the probes preloaded into the desktop program
// sum up clicks on rows and menus opened.

#include <algorithm>
#include <vector>

namespace lumacap::bench {

struct TimingFigures {
  int samples = 0;
  double median_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
};

inline TimingFigures Summarize(std::vector<double> ms) {
  TimingFigures figures;
  if (ms.empty()) return figures;
  std::sort(ms.begin(), ms.end());
  figures.samples = static_cast<int>(ms.size());
  figures.median_ms = ms[ms.size() / 2];
  figures.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  figures.max_ms = ms.back();
  return figures;
}

}  // namespace lumacap::bench
