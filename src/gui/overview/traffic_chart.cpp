/*
 * Draws the traffic chart from the seconds last given to SetSeconds and the chosen measure. Each
 * setter stores its value and asks for a repaint; paintEvent redraws everything from scratch each
 * time. Both halves share one vertical scale. Peak finds the tallest stack above or below the axis
 * over every stored second, ScaleTop rounds it up to a 1, 2 or 5 step, and each bar's height is
 * its value over that top times half the plot height. Bars are placed by their age from the latest
 * second.
 */
#include "gui/overview/traffic_chart.h"

#include <QDateTime>
#include <QPainter>
#include <algorithm>
#include <array>

namespace lumacap {

namespace {

constexpr int kSeconds = TrafficRates::kSeconds;
constexpr int kProtocols = kChartProtocols;
// The direction values index the first dimension of counts; Unknown is the traffic neither sent
// nor received, drawn as "both ways".
constexpr int kIn = static_cast<int>(Direction::In);
constexpr int kOut = static_cast<int>(Direction::Out);
constexpr int kBothWays = static_cast<int>(Direction::Unknown);

// Names and colours are indexed by the same protocol number as counts' second index, so their
// order must match it.
const std::array<const char*, kProtocols> kProtocolNames{"TCP", "UDP", "ICMP", "Other"};
const std::array<QColor, kProtocols> kProtocolColours{
    QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e), QColor(0x2c, 0xa0, 0x2c),
    QColor(0x7f, 0x7f, 0x7f)};

// The same hue made lighter, so a both-ways bar keeps its protocol's colour family.
QColor BothWaysColour(const QColor& colour) { return colour.lighter(165); }

}  // namespace

TrafficChart::TrafficChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("TrafficChart"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

QSize TrafficChart::minimumSizeHint() const {
  const int line = fontMetrics().height();
  // The size follows the font, so the legend and labels fit at any font size.
  return {40 * fontMetrics().averageCharWidth(), 9 * line};
}

QSize TrafficChart::sizeHint() const {
  const int line = fontMetrics().height();
  return {100 * fontMetrics().averageCharWidth(), 16 * line};
}

void TrafficChart::SetSeconds(std::vector<TrafficSecond> seconds) {
  seconds_ = std::move(seconds);
  update();
}

void TrafficChart::SetMeasure(Measure measure) {
  measure_ = measure;
  update();
}

std::uint64_t TrafficChart::ValueOf(const TrafficCount& count) const {
  return measure_ == Measure::Bytes ? count.bytes : count.datagrams;
}

std::uint64_t TrafficChart::Above(const TrafficSecond& second) const {
  std::uint64_t total = 0;
  for (int p = 0; p < kProtocols; ++p) {
    // Both-ways counts are stacked above the sent ones, so they add to the height above the axis.
    total += ValueOf(second.counts[kOut][p]) + ValueOf(second.counts[kBothWays][p]);
  }
  return total;
}

std::uint64_t TrafficChart::Below(const TrafficSecond& second) const {
  std::uint64_t total = 0;
  for (int p = 0; p < kProtocols; ++p) total += ValueOf(second.counts[kIn][p]);
  return total;
}

std::uint64_t TrafficChart::Peak() const {
  std::uint64_t peak = 0;
  for (const TrafficSecond& second : seconds_) {
    // Each second contributes its taller half: 300 out plus 200 both ways against 400 in gives
    // 500.
    peak = std::max({peak, Above(second), Below(second)});
  }
  return peak;
}

std::uint64_t TrafficChart::ScaleTop(std::uint64_t peak) {
  // Tries 1, 2 and 5 times each power of ten in turn: a peak of 3 gives 5, 50 gives 50, 51 gives
  // 100, and 0 gives 1.
  std::uint64_t power = 1;
  while (true) {
    for (const std::uint64_t step : {1, 2, 5}) {
      if (peak <= step * power) return step * power;
    }
    // Before the next power could overflow, the largest value is returned as the top.
    if (power > UINT64_MAX / 100) return UINT64_MAX;
    power *= 10;
  }
}

QString TrafficChart::ShortNumber(std::uint64_t value) {
  if (value < 1000) return QString::number(value);
  const char* units[] = {"k", "M", "G", "T", "P", "E"};
  double shown = static_cast<double>(value);
  int unit = -1;
  // Divides by 1000 once per unit, up to E: 1,500 becomes 1.5 with k, and 12,000,000 becomes 12
  // with M.
  while (shown >= 1000 && unit < 5) {
    shown /= 1000;
    ++unit;
  }
  // One decimal only for a value under 10 that has a fraction: 1,500 shows "1.5 k", while 2,000
  // shows "2 k" and 12,300 shows "12 k".
  const int decimals = shown < 10 && shown != static_cast<double>(static_cast<int>(shown)) ? 1 : 0;
  return QString::number(shown, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

void TrafficChart::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  const QFontMetrics metrics = fontMetrics();
  const int line = metrics.height();
  const QColor text_colour = palette().color(QPalette::Text);
  const QString unit =
      measure_ == Measure::Bytes ? QStringLiteral("bytes/s") : QStringLiteral("datagrams/s");

  // The legend: one swatch per protocol, then what the tints and halves
  // mean.
  int x = 8;
  const int legend_y = 4;
  painter.setPen(text_colour);
  for (int p = 0; p < kProtocols; ++p) {
    painter.fillRect(QRect(x, legend_y + 2, line - 4, line - 4), kProtocolColours[p]);
    x += line;
    const QString name = QString::fromLatin1(kProtocolNames[p]);
    painter.drawText(QPoint(x, legend_y + metrics.ascent()), name);
    x += metrics.horizontalAdvance(name) + line;
  }
  // One swatch in the first protocol's lighter tint stands for the lighter tint of every protocol.
  painter.fillRect(QRect(x, legend_y + 2, line - 4, line - 4), BothWaysColour(kProtocolColours[0]));
  x += line;
  painter.drawText(QPoint(x, legend_y + metrics.ascent()),
                   QStringLiteral("lighter: both ways (neither end is this host)"));

  // A peak of 0 is raised to 1, so top is never 0, since the bar heights divide by it.
  const std::uint64_t top = ScaleTop(std::max<std::uint64_t>(Peak(), 1));
  const QString top_text = ShortNumber(top);
  const int label_width =
      std::max(metrics.horizontalAdvance(top_text), metrics.horizontalAdvance(QStringLiteral("0")));
  // The plot starts to the right of the widest scale label plus a 14-pixel gap.
  const int left_edge = label_width + 14;
  const int top_edge = legend_y + 2 * line;
  // The plot is at least 10 by 10 pixels however small the widget; the two lines left below it
  // hold the clock labels and the caption.
  const QRectF area(left_edge, top_edge, std::max(width() - left_edge - 12, 10),
                    std::max(height() - top_edge - 2 * line - 10, 10));
  // The axis is in the middle; each half maps 0 at the axis to top at its edge, the upper half for
  // sent and the lower for received.
  const double axis_y = area.top() + area.height() / 2;
  const double half = area.height() / 2;

  // The scale: the top value above and below the axis, its half, and zero.
  painter.setPen(palette().color(QPalette::Mid));
  for (const double fraction : {-1.0, -0.5, 0.5, 1.0}) {
    const double y = axis_y - fraction * half;
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
  }
  painter.setPen(text_colour);
  const auto y_label = [&](double y, const QString& label) {
    painter.drawText(QRectF(0, y - line / 2.0, area.left() - 6, line),
                     Qt::AlignRight | Qt::AlignVCenter, label);
  };
  y_label(axis_y - half, top_text);
  // The half marks are labelled with top / 2 in whole numbers, e.g. "1 k" for a top of 2,000.
  y_label(axis_y - half / 2, ShortNumber(top / 2));
  y_label(axis_y, QStringLiteral("0"));
  y_label(axis_y + half / 2, ShortNumber(top / 2));
  y_label(axis_y + half, top_text);
  painter.drawText(QPointF(area.left() + 4, area.top() + metrics.ascent()),
                   QStringLiteral("out (sent) ") + unit);
  painter.drawText(QPointF(area.left() + 4, area.bottom() - metrics.descent() - 2),
                   QStringLiteral("in (received) ") + unit);

  // Seconds right of the window's last; the window ends at the latest
  // second counted.
  const std::int64_t last = seconds_.empty() ? 0 : seconds_.back().second;
  // The width is split into kSeconds equal slots, the newest second at the right edge.
  const double bar = area.width() / kSeconds;
  const auto scaled = [&](std::uint64_t value) {
    // A value equal to top fills exactly half the plot height.
    return static_cast<double>(value) / static_cast<double>(top) * half;
  };
  for (const TrafficSecond& second : seconds_) {
    const std::int64_t age = last - second.second;
    // A second after the last one, or kSeconds or more before it, has no slot and is not drawn.
    if (age < 0 || age >= kSeconds) continue;
    // Age 0 takes the rightmost slot and age kSeconds - 1 the leftmost.
    const double left = area.left() + static_cast<double>(kSeconds - 1 - age) * bar;
    double up = axis_y;
    double down = axis_y;
    // Sent traffic rises from the axis first, then both-ways traffic on top of it, each stacked in
    // legend order.
    for (const int direction : {kOut, kBothWays}) {
      for (int p = 0; p < kProtocols; ++p) {
        const double h = scaled(ValueOf(second.counts[direction][p]));
        // Zero-height pieces are skipped, so they neither draw nor move the stack.
        if (h <= 0) continue;
        const QColor colour =
            direction == kOut ? kProtocolColours[p] : BothWaysColour(kProtocolColours[p]);
        painter.fillRect(QRectF(left, up - h, bar, h), colour);
        up -= h;
      }
    }
    // Received bars hang down from the axis in the same protocol order.
    for (int p = 0; p < kProtocols; ++p) {
      const double h = scaled(ValueOf(second.counts[kIn][p]));
      if (h <= 0) continue;
      painter.fillRect(QRectF(left, down, bar, h), kProtocolColours[p]);
      down += h;
    }
  }

  painter.setPen(text_colour);
  // The axis and frame are drawn after the bars, so no bar covers them.
  painter.drawLine(QPointF(area.left(), axis_y), QPointF(area.right(), axis_y));
  painter.drawRect(area);

  // The time axis: a mark every minute, with the capture's clock time.
  const int labels_y = static_cast<int>(area.bottom()) + 4;
  for (int minute = 0; minute <= kSeconds / 60; ++minute) {
    // One mark every 60 slots from the right edge, minute 0 at the right.
    const double mark_x = area.right() - minute * 60 * bar;
    painter.drawLine(QPointF(mark_x, area.bottom()), QPointF(mark_x, area.bottom() + 3));
    if (seconds_.empty()) continue;
    const QString clock =
        QDateTime::fromSecsSinceEpoch(last - minute * 60 + 1).toString(QStringLiteral("HH:mm:ss"));
    const int w = metrics.horizontalAdvance(clock);
    // Clamped so a label near either edge stays inside the widget.
    const double left = std::clamp(mark_x - w / 2.0, 0.0, static_cast<double>(width() - w));
    painter.drawText(QPointF(left, labels_y + metrics.ascent()), clock);
  }
  // The caption sits one line below the clock labels, centred on the plot.
  painter.drawText(QRectF(area.left(), labels_y + line, area.width(), line), Qt::AlignHCenter,
                   seconds_.empty() ? QStringLiteral("Nothing counted yet")
                                    : QStringLiteral("Capture time, the last five minutes"));
}

}  // namespace lumacap
