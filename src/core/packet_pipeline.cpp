#include "core/packet_pipeline.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"
#include "core/decoders/protocol_table.h"

namespace lumacap {

namespace {

PacketOutcome OutcomeOf(DecodeResult result) {
  switch (result) {
    case DecodeResult::Store:
      return PacketOutcome::Stored;
    case DecodeResult::Reject:
      return PacketOutcome::Filtered;
    case DecodeResult::Malformed:
      break;
  }
  return PacketOutcome::Malformed;
}

constexpr std::uint8_t kIcmp = 1, kTcp = 6, kUdp = 17, kIcmpv6 = 58;

// A decoded datagram's endpoints and length, as both the statistics' note
// and the flow view take them.
template <IpVersion Version>
const std::uint8_t* SourceOf(const Datagram& d) {
  return d.bytes + (Version == IpVersion::V6 ? 8 : 12);
}
template <IpVersion Version>
const std::uint8_t* DestinationOf(const Datagram& d) {
  return d.bytes + (Version == IpVersion::V6 ? 24 : 16);
}
// As the Length column shows it: an IPv4 header's is 16 bits.
template <IpVersion Version>
std::uint32_t LengthOf(const Datagram& d) {
  constexpr std::int64_t kMaxColumn = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::uint32_t>(Version == IpVersion::V6 ? std::min(d.total_length, kMaxColumn)
                                                             : d.total_length);
}
// Whether the upper layer's header starts in this datagram: a later
// fragment carries none.
template <IpVersion Version>
bool CarriesUpperHeader(const Datagram& d) {
  constexpr std::uint16_t kFragmentOffset = 0x1FFF;
  if (d.later_fragment) return false;
  return Version == IpVersion::V6 || (read_be16(d.bytes, 6) & kFragmentOffset) == 0;
}
// Whether its TCP or UDP ports were received (they start the upper header).
template <IpVersion Version>
bool HasPorts(const Datagram& d) {
  return (d.protocol == kTcp || d.protocol == kUdp) && CarriesUpperHeader<Version>(d) &&
         d.Has(d.header_length, 4);
}

// What the traffic statistics note of a datagram, straight from its
// decoded header (the same as FlowOf gives them): written for every datagram
// counted without a record (a stored one is read from the store), so no
// FlowView in between. Sets `dns_udp` to the UDP header of
// a possible DNS answer (and `dns_captured` to what was captured from
// there), else null.
template <IpVersion Version>
[[gnu::always_inline]] inline void WriteNote(TrafficStats& stats, const Datagram& d,
                                             CaptureTime when, std::uint32_t program,
                                             const std::uint8_t*& dns_udp,
                                             std::size_t& dns_captured) {
  TrafficStats::NoteFields fields{
      Version, d.protocol,          false, SourceOf<Version>(d), DestinationOf<Version>(d),
      0,       LengthOf<Version>(d)};
  dns_udp = nullptr;
  if (HasPorts<Version>(d)) {
    const std::size_t at = d.header_length;
    fields.has_ports = true;
    std::memcpy(&fields.ports, d.bytes + at, sizeof fields.ports);
    if (TrafficStats::IsDnsAnswer(d.protocol, true, static_cast<std::uint16_t>(fields.ports))) {
      dns_udp = d.bytes + at;
      dns_captured = d.captured - at;
    }
  }
  stats.Write(fields, when, program);
}

template <IpVersion Version>
FlowView FlowOf(const Datagram& d) {
  constexpr bool kV6 = Version == IpVersion::V6;
  FlowView flow;
  flow.version = Version;
  flow.protocol = d.protocol;
  flow.source = SourceOf<Version>(d);
  flow.destination = DestinationOf<Version>(d);
  flow.length = LengthOf<Version>(d);
  if (!CarriesUpperHeader<Version>(d)) return flow;
  const std::size_t at = d.header_length;
  if (d.Has(at, 1)) {
    flow.upper = d.bytes + at;
    flow.upper_captured = d.captured - at;
  }
  if (HasPorts<Version>(d)) {
    flow.has_ports = true;
    flow.source_port = read_be16(d.bytes, at);
    flow.destination_port = read_be16(d.bytes, at + 2);
    if (d.protocol == kTcp && d.Has(at + 13, 1)) flow.tcp_flags = d.bytes[at + 13];
  } else if (d.protocol == (kV6 ? kIcmpv6 : kIcmp) && d.Has(at, 1)) {
    flow.icmp_type = d.bytes[at];
  }
  return flow;
}

}  // namespace

std::optional<FlowView> FlowOfDatagram(const std::uint8_t* bytes, std::size_t captured) {
  static const FilterSettings kEverything{};
  if (bytes == nullptr || captured == 0) return std::nullopt;
  Datagram d;
  if ((bytes[0] >> 4) == 6) {
    if (DecodeIPv6Header(bytes, captured, kEverything, d) != DecodeResult::Store)
      return std::nullopt;
    return FlowOf<IpVersion::V6>(d);
  }
  if (DecodeIPv4Header(bytes, captured, kEverything, d) != DecodeResult::Store) return std::nullopt;
  return FlowOf<IpVersion::V4>(d);
}

PacketPipeline::PacketPipeline(PacketList& list, const FilterSettings& filters, HandOff hand_off)
    : list_(list), filters_(&filters), hand_off_(std::move(hand_off)) {}

PacketPipeline::~PacketPipeline() {
  if (follow_token_ != 0) stats_->Unfollow(follow_token_);
}

void PacketPipeline::SetStats(TrafficStats* stats) {
  if (stats == stats_) return;
  if (follow_token_ != 0) stats_->Unfollow(follow_token_);
  follow_token_ = 0;
  stats_ = stats;
  FollowStore();
}

void PacketPipeline::SetCountOnly(bool count_only) {
  count_only_ = count_only;
  FollowStore();
}

void PacketPipeline::FollowStore() {
  if (stats_ == nullptr) return;
  if (!count_only_ && follow_token_ == 0) {
    follow_token_ = stats_->Follow(list_);
  } else if (count_only_ && follow_token_ != 0) {
    stats_->Unfollow(follow_token_);
    follow_token_ = 0;
  }
}

PacketOutcome PacketPipeline::Decode(const std::uint8_t* bytes, std::size_t captured,
                                     CaptureTime when) {
  // Version 6 takes the IPv6 path; every other header is read as IPv4, as
  // it always was.
  if (bytes != nullptr && captured != 0 && (bytes[0] >> 4) == 6) {
    return DecodeAs<IpVersion::V6>(bytes, captured, when);
  }
  return DecodeAs<IpVersion::V4>(bytes, captured, when);
}

template <IpVersion Version>
PacketOutcome PacketPipeline::DecodeAs(const std::uint8_t* bytes, std::size_t captured,
                                       CaptureTime when) {
  constexpr bool kV6 = Version == IpVersion::V6;
  const FilterSettings& f = *filters_;
  Datagram d;
  DecodeResult result =
      kV6 ? DecodeIPv6Header(bytes, captured, f, d) : DecodeIPv4Header(bytes, captured, f, d);
  if (result != DecodeResult::Store) return OutcomeOf(result);
  const ProtocolRow& protocol = kV6 ? IPv6ProtocolFor(d.protocol) : ProtocolFor(d.protocol);
  if (!(f.*protocol.enabled)) return PacketOutcome::Filtered;

  record_.Reset();
  // The record keeps the datagram itself; the capture source bounds its
  // size, and the record keeps no more than an IPv4 datagram can be long.
  record_.SetDatagram(
      bytes,
      static_cast<std::int32_t>(std::min<std::size_t>(captured, listview_data::kMaxCaptured)),
      when);
  if (IsOtherProtocols(protocol)) {
    record_.Protocol.append("(").append_uint(d.protocol).append(")");
    record_.SetPayload(nullptr, 0);
  } else {
    record_.Protocol.append(protocol.name);
    if constexpr (kV6) {
      result =
          d.later_fragment ? DecodeLaterFragment(d, f, record_) : protocol.decode(d, f, record_);
    } else {
      result = protocol.decode(d, f, record_);
    }
    if (result != DecodeResult::Store) return OutcomeOf(result);
  }

  if (program_probe_) flow_ = FlowOf<Version>(d);
  // Only rows that will be stored pay for the time and address texts.
  if (count_only_) {
    if (stats_ != nullptr) WriteNote<Version>(*stats_, d, when, 0, dns_udp_, dns_captured_);
    return PacketOutcome::Stored;
  }
  time_format_.Format(when, record_.TimeStamp);
  if constexpr (kV6) {
    WriteIPv6Columns(d, record_);
  } else {
    WriteIPv4Columns(d, record_);
  }
  if (program_probe_) record_.Program = program_probe_(flow_);
  record_.SourceIndex = source_index_;
  // The statistics read the record from the store.
  return PacketOutcome::Stored;
}

PacketOutcome PacketPipeline::ProcessPacket(const std::uint8_t* bytes, std::size_t captured,
                                            CaptureTime when) noexcept {
  ++counters_.received;
  PacketOutcome outcome;
  const listview_data* stored = nullptr;
  try {
    outcome = Decode(bytes, captured, when);
    if (outcome == PacketOutcome::Stored && !count_only_) {
      stored = list_.Stage(record_);
      // Lost for lack of memory.
      if (stored == nullptr) outcome = PacketOutcome::Malformed;
    }
  } catch (...) {
    // Out of memory while building the record: the datagram is lost, the
    // capture goes on.
    outcome = PacketOutcome::Malformed;
  }
  switch (outcome) {
    case PacketOutcome::Stored:
      ++counters_.stored;
      if (count_only_ && stats_ != nullptr) {
        stats_->Commit();
        if (dns_udp_ != nullptr) stats_->NoteDnsAnswer(dns_udp_, dns_captured_);
      }
      break;
    case PacketOutcome::Filtered:
      ++counters_.filtered;
      return outcome;
    case PacketOutcome::Malformed:
      ++counters_.malformed;
      return outcome;
  }
  if (count_only_) return outcome;
  if (row_hand_off_) {
    try {
      row_hand_off_(*stored);
    } catch (...) {
      // A failing hand-off costs its own row, nothing more.
    }
  }
  if (publishing_ == Publishing::EachRecord) {
    packet_count_ = list_.Publish();
    HandOffCount();
  } else {
    unannounced_ = true;
  }
  return outcome;
}

void PacketPipeline::HandOffCount() noexcept {
  if (!hand_off_) return;
  try {
    hand_off_(packet_count_);
  } catch (...) {
    // A failing hand-off costs its own view update, nothing more.
  }
}

void PacketPipeline::Flush(TrafficStats::Handing stats_handing) noexcept {
  const bool published = unannounced_ || list_.Staged() != 0;
  if (published) packet_count_ = list_.Publish();
  if (stats_ != nullptr) stats_->HandOver(stats_handing);
  if (!published || !unannounced_) return;
  unannounced_ = false;
  if (!hand_off_) return;
  ++batched_hand_offs_;
  HandOffCount();
}

void PacketPipeline::SetPublishing(Publishing publishing) noexcept {
  if (publishing == publishing_) return;
  if (publishing == Publishing::EachRecord) Flush();
  publishing_ = publishing;
}

PacketOutcome PacketPipeline::ProcessPacket(const std::uint8_t* bytes, std::size_t captured,
                                            CaptureTime when, IpVersion link) noexcept {
  const int version = bytes != nullptr && captured > 0 ? bytes[0] >> 4 : 0;
  if (version != (link == IpVersion::V4 ? 4 : 6)) {
    ++counters_.received;
    ++counters_.malformed;
    return PacketOutcome::Malformed;
  }
  // The version now agrees with the link, so the version's own path runs.
  return ProcessPacket(bytes, captured, when);
}

}  // namespace lumacap
