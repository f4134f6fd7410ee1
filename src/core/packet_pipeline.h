#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/capture_time.h"
#include "core/filters/filter_settings.h"
#include "core/packet_list.h"
#include "core/packet_record.h"

namespace lumacap {

enum class PacketOutcome : std::uint8_t {
  Stored,     // a record was stored and handed off
  Filtered,   // a filter dropped it
  Malformed,  // too short for its headers, headers that contradict each other,
              // or (out of memory) a row that could not be stored
};

// The network layer a frame's link header says it carries.
enum class IpVersion : std::uint8_t { V4, V6 };

struct PipelineCounters {
  std::uint64_t received = 0;
  std::uint64_t stored = 0;
  std::uint64_t filtered = 0;
  std::uint64_t malformed = 0;
};

// What the capture thread does with one received datagram: the IP address
// filter, the header columns, the protocol filter, the protocol's decoder,
// the store step and the hand-off. Not thread-safe: one pipeline belongs to
// one capture thread; the store it writes to is shared under its own lock.
class PacketPipeline {
 public:
  // Called once for every stored record with the store's count after the
  // store (the GUI's list update, the terminal tool's printed row). It runs
  // before the next datagram is processed; failures it raises are swallowed.
  using HandOff = std::function<void(std::int32_t packet_count)>;

  PacketPipeline(PacketList& list, const FilterSettings& filters, HandOff hand_off = {});

  // bytes: the datagram from its IP header on; captured: how many bytes of
  // it were received. A version 6 header is decoded as IPv6, any other as
  // IPv4. Nothing past `captured` is read. Never throws.
  PacketOutcome ProcessPacket(const std::uint8_t* bytes, std::size_t captured,
                              CaptureTime when) noexcept;
  // The same for a datagram whose link header said which version it is: a
  // header of the other version (or of neither) is malformed; otherwise the
  // same as above.
  PacketOutcome ProcessPacket(const std::uint8_t* bytes, std::size_t captured, CaptureTime when,
                              IpVersion link) noexcept;

  // The filters are read afresh for every datagram; the owner keeps them
  // unchanged while a capture runs.
  void SetFilters(const FilterSettings& filters) { filters_ = &filters; }
  void SetHandOff(HandOff hand_off) { hand_off_ = std::move(hand_off); }

  // The store's count after the last store.
  std::int32_t FPacketCount() const { return packet_count_; }
  const PipelineCounters& Counters() const { return counters_; }

  // The record under construction (for tests of the decoding step alone).
  const RecordBuilder& FRecord() const { return record_; }

  // Decodes without storing: fills FRecord() and tells what ProcessPacket
  // would do with the datagram.
  PacketOutcome Decode(const std::uint8_t* bytes, std::size_t captured, CaptureTime when);

 private:
  template <IpVersion Version>
  PacketOutcome DecodeAs(const std::uint8_t* bytes, std::size_t captured, CaptureTime when);

  PacketList& list_;
  const FilterSettings* filters_;
  HandOff hand_off_;
  RecordBuilder record_;
  TimeStampFormatter time_format_;
  std::int32_t packet_count_ = 0;
  PipelineCounters counters_;
};

}  // namespace lumacap
