#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "core/capture_time.h"
#include "core/filters/filter_settings.h"
#include "core/flow_view.h"
#include "core/packet_list.h"
#include "core/packet_record.h"
#include "core/stats/traffic_stats.h"

namespace lumacap {

enum class PacketOutcome : std::uint8_t {
  Stored,     // a record was stored and handed off
  Filtered,   // a filter dropped it
  Malformed,  // too short for its headers, headers that contradict each other,
              // or (out of memory) a row that could not be stored
};

struct PipelineCounters {
  std::uint64_t received = 0;
  std::uint64_t stored = 0;
  std::uint64_t filtered = 0;
  std::uint64_t malformed = 0;
};

// What the capture thread does with one received datagram: the IP address
// filter, the header columns, the protocol filter, the protocol's decoder,
// the store step and the hand-offs. Not thread-safe: one pipeline belongs to
// one capture thread; the store it writes to is shared under its own lock.
// The endpoints of a datagram as the pipeline saw them when it stored it (a
// record's bytes), for finding the rows of a conversation; nothing when its
// IP header does not decode. Valid while the bytes are.
std::optional<FlowView> FlowOfDatagram(const std::uint8_t* bytes, std::size_t captured);

class PacketPipeline {
 public:
  // Runs once stored records are visible in the store, with the store's
  // count then (the GUI's list update); failures it raises are swallowed.
  // Publishing each record, it runs for every stored record before the next
  // datagram is processed; batched, once a Flush() for all stored since the
  // last, with the same result where it only reads the store's state.
  using HandOff = std::function<void(std::int32_t packet_count)>;
  // Runs on this thread for every stored record before the next datagram is
  // processed (the terminal tool's printed row), with the record as stored,
  // which stays valid for the call; failures it raises are swallowed.
  using RowHandOff = std::function<void(const listview_data& record)>;
  // Runs on this thread for every datagram that is about to be stored and
  // returns the number of its program (see ProgramTable), which the record
  // keeps. Must not throw.
  using ProgramProbe = std::function<std::uint32_t(const FlowView& flow)>;

  enum class Publishing : std::uint8_t {
    EachRecord,  // every record is published (one lock) and handed off at once
    Batched,     // records are published and handed off together, by Flush()
  };

  PacketPipeline(PacketList& list, const FilterSettings& filters, HandOff hand_off = {});
  // Counts what it published before it goes (the statistics stop reading
  // the store).
  ~PacketPipeline();
  PacketPipeline(const PacketPipeline&) = delete;
  PacketPipeline& operator=(const PacketPipeline&) = delete;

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
  void SetRowHandOff(RowHandOff hand_off) { row_hand_off_ = std::move(hand_off); }
  void SetProgramProbe(ProgramProbe probe) { program_probe_ = std::move(probe); }
  // The capture's source the next datagrams come from, which their records
  // keep (several sources in one list).
  void SetSourceIndex(std::uint8_t index) { source_index_ = index; }
  // Every stored datagram (counted ones too) is added to these statistics,
  // which outlive the pipeline: they read the records from the store
  // (counted ones are noted), and Flush() hands over what was published (or
  // noted) to be added up.
  void SetStats(TrafficStats* stats);

  // Counting only: datagrams are filtered and decoded as far as the filters
  // need and counted as stored, but no row is made and nothing goes to the
  // store or the hand-offs. For a caller that reads nothing but the counts.
  void SetCountOnly(bool count_only);

  // Going back to publishing each record flushes what is batched first, so
  // hand-offs keep the order of their records.
  void SetPublishing(Publishing publishing) noexcept;
  Publishing GetPublishing() const { return publishing_; }
  // Publishes the records stored since the last flush and, when there were
  // any, runs the hand-off once. Batched, the owner calls it whenever a
  // batch of datagrams has been processed and before it waits for more.
  // What the statistics noted is handed over with it: all of it, or, once a
  // read, when it is due (TrafficStats::HandOver).
  void Flush(TrafficStats::Handing stats_handing = TrafficStats::Handing::All) noexcept;
  // How many hand-offs covered a batch rather than a single record.
  std::uint64_t BatchedHandOffs() const { return batched_hand_offs_; }

  // The store's count after the last publish.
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

  // Has the statistics follow the store, or stop (counting only).
  void FollowStore();

  PacketList& list_;
  const FilterSettings* filters_;
  // Runs hand_off_, swallowing what it throws.
  void HandOffCount() noexcept;

  HandOff hand_off_;
  RowHandOff row_hand_off_;
  ProgramProbe program_probe_;
  TrafficStats* stats_ = nullptr;
  std::uint64_t follow_token_ = 0;  // the statistics follow the store; 0: not
  // The datagram being processed, for the program probe.
  FlowView flow_;
  // Its UDP header when it may carry a DNS answer the statistics keep.
  const std::uint8_t* dns_udp_ = nullptr;
  std::size_t dns_captured_ = 0;
  Publishing publishing_ = Publishing::EachRecord;
  bool count_only_ = false;
  std::uint8_t source_index_ = 0;
  // Records stored in this batch that the hand-off has not been run for.
  bool unannounced_ = false;
  std::uint64_t batched_hand_offs_ = 0;
  RecordBuilder record_;
  TimeStampFormatter time_format_;
  std::int32_t packet_count_ = 0;
  PipelineCounters counters_;
};

}  // namespace lumacap
