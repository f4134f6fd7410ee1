#pragma once

#include <QWidget>
#include <cstdint>
#include <vector>

#include "core/stats/traffic_rates.h"

namespace lumacap {

// The traffic of the last five minutes of capture time, one bar a second:
// what this host sent (out) above the axis, what it received (in) below it,
// each stacked by protocol (TCP, UDP, ICMP, other). Datagrams neither sent
// nor received by this host ("both ways") are stacked above the sent ones
// in a lighter tint of their protocol's colour. Drawn with QPainter alone.
class TrafficChart : public QWidget {
 public:
  enum class Measure { Datagrams, Bytes };

  explicit TrafficChart(QWidget* parent = nullptr);

  // The seconds to show, oldest first (TrafficSnapshot::seconds).
  void SetSeconds(std::vector<TrafficSecond> seconds);
  void SetMeasure(Measure measure);
  Measure GetMeasure() const { return measure_; }
  const std::vector<TrafficSecond>& Seconds() const { return seconds_; }

  // The largest total of one second above or below the axis, and the top
  // of the scale drawn for it (1, 2 or 5 times a power of ten).
  std::uint64_t Peak() const;
  static std::uint64_t ScaleTop(std::uint64_t peak);
  // "950", "1.5 k", "12 M": a value as the axis shows it.
  static QString ShortNumber(std::uint64_t value);

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::uint64_t ValueOf(const TrafficCount& count) const;
  // What one second stacks above the axis (sent, then both ways) and below.
  std::uint64_t Above(const TrafficSecond& second) const;
  std::uint64_t Below(const TrafficSecond& second) const;

  std::vector<TrafficSecond> seconds_;
  Measure measure_ = Measure::Datagrams;
};

}  // namespace lumacap
