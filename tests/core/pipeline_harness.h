#pragma once

// Runs crafted datagrams through a real pipeline and store and reads the
// stored rows back, the way the list view and the payload pane see them.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/packet_list.h"
#include "core/packet_pipeline.h"
#include "support/datagram_builder.h"

namespace lumacap::fixtures {

struct Row {
  std::string time_stamp, source, destination, protocol, info;
  std::int32_t length = 0;
  Bytes payload;
};

inline Row RowOf(const listview_data& r) {
  Row row{std::string(r.TimeStamp()),
          std::string(r.Source()),
          std::string(r.Destination()),
          std::string(r.Protocol()),
          std::string(r.Info()),
          r.Length(),
          {}};
  const TZQPacketData data = r.Data();
  if (data.GetDataLength() > 0)
    row.payload.assign(data.GetData(), data.GetData() + data.GetDataLength());
  return row;
}

// 2023-11-14 22:13:20.123456 UTC; the tests that look at the time set TZ.
inline constexpr CaptureTime kWhen{1700000000, 123456};

class Harness {
 public:
  explicit Harness(const FilterSettings& f = {}) : filters(f) {}
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Hands the first `captured` bytes of `datagram` (all by default) to the
  // pipeline in a buffer of exactly that size, so AddressSanitizer catches
  // any read past the captured bytes.
  PacketOutcome Feed(const Bytes& datagram, std::optional<std::size_t> captured = std::nullopt,
                     CaptureTime when = kWhen) {
    const std::size_t n = std::min(captured.value_or(datagram.size()), datagram.size());
    const Bytes exact(datagram.begin(), datagram.begin() + static_cast<std::ptrdiff_t>(n));
    return pipeline.ProcessPacket(exact.empty() ? nullptr : exact.data(), exact.size(), when);
  }

  std::int32_t Count() const { return list.Count(); }

  std::optional<Row> At(std::int32_t index) const {
    auto locked = list.LockList();
    const listview_data* r = locked.Get(index);
    if (r == nullptr) return std::nullopt;
    return RowOf(*r);
  }
  std::optional<Row> Last() const { return At(Count() - 1); }

  FilterSettings filters;
  PacketList list;
  std::vector<std::int32_t> hand_offs;
  PacketPipeline pipeline{list, filters, [this](std::int32_t n) { hand_offs.push_back(n); }};
};

// The row a datagram becomes under the given filters, or nothing when the
// pipeline drops it.
inline std::optional<Row> Decoded(const Bytes& datagram, const FilterSettings& f = {},
                                  std::optional<std::size_t> captured = std::nullopt) {
  Harness h(f);
  if (h.Feed(datagram, captured) != PacketOutcome::Stored) return std::nullopt;
  return h.Last();
}

// A datagram, how much of it was captured, and the payload it must be stored
// with (or that it must be dropped): the decoders' payload tables.
struct PayloadCase {
  const char* name;
  Bytes datagram;
  std::optional<std::size_t> captured;
  bool stored;
  Bytes payload;
};

template <std::size_t N>
void ExpectPayloads(const PayloadCase (&cases)[N]) {
  for (const PayloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto row = Decoded(c.datagram, {}, c.captured);
    ASSERT_EQ(row.has_value(), c.stored);
    if (row) {
      EXPECT_EQ(row->payload, c.payload);
    }
  }
}

}  // namespace lumacap::fixtures

namespace lumacap {
// Lets GoogleTest print outcomes by name.
inline std::ostream& operator<<(std::ostream& os, PacketOutcome o) {
  switch (o) {
    case PacketOutcome::Stored:
      return os << "Stored";
    case PacketOutcome::Filtered:
      return os << "Filtered";
    case PacketOutcome::Malformed:
      return os << "Malformed";
  }
  return os << "?";
}
}  // namespace lumacap
