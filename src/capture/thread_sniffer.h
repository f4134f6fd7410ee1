#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "capture/main_thread_sync.h"
#include "capture/remote_command.h"
#include "capture/source_set.h"
#include "core/filters/filter_settings.h"
#include "core/packet_list.h"
#include "core/packet_pipeline.h"
#include "core/program_table.h"
#include "core/stats/traffic_stats.h"

namespace lumacap {

// Where a capture reads from.
struct CaptureSourceOptions {
  // Live capture there; empty: the host's default interface;
  // "ssh://[USER@]HOST[:PORT][/IF]": on another host over ssh
  // (CaptureSource::OpenRemote), the far host's default interface without IF.
  std::string interface;
  std::string file;  // read this capture file (pcap or pcapng) instead of a live interface
  // A capture filter in libpcap's expression language; empty: none. Live,
  // only IPv4 and IPv6 traffic that it selects is captured; a file's frames are
  // filtered by it alone.
  std::string filter{};
  // While the set-up waits (for the capture helper, a FIFO's writer, the
  // filter compiler), a descriptor that, once readable, abandons it at once
  // (ErrorCode ECANCELED); -1: none. Read only during the set-up.
  int cancel_fd = -1;
  // How a capture over ssh starts: the far side's command, ssh's batch mode.
  RemoteOptions remote{};
  // Further live sources (local or remote, as `interface`, each with its
  // own remote options) captured together with it into the same store, in
  // the order their datagrams arrive; each record keeps its source's number
  // (listview_data::SourceIndex: 0 for `interface`, 1 for the first of
  // these, ...). Not with a file.
  struct LiveSource {
    std::string interface;
    RemoteOptions remote{};
  };
  std::vector<LiveSource> more_sources{};
};

struct CaptureStats {
  PipelineCounters pipeline;           // received, stored, filtered, malformed
  std::uint64_t kernel_dropped = 0;    // datagrams the kernel dropped (live only)
  std::uint64_t link_skipped = 0;      // frames that carried no IP datagram
  std::uint64_t capture_filtered = 0;  // a file's frames its capture filter did not select
  std::uint64_t frames_read = 0;       // every frame read, whatever became of it
  std::string read_error;              // why reading a file stopped early; empty otherwise
  std::uint64_t file_bytes_read = 0;   // how far a regular capture file has been read
};

// Where and why reading a capture file stopped early, after the file's
// name: "NAME: reading stopped after N frames: REASON", N counting every frame
// read (also those the capture filter did not select).
std::string ReadStoppedText(const std::string& name, const CaptureStats& stats);

// One capture: a background thread that feeds every received datagram to the
// pipeline until it is told to terminate (or a capture file ends).
//
// Construction runs the whole set-up on the calling thread and never throws:
// the first failed step leaves ErrorCode non-zero and ErrorText = step name +
// " ERROR: " + the system's message (a capture filter that does not compile:
// "pcap_compile() ERROR: " + libpcap's). The thread starts only on Resume().
class TThreadSniffer {
 public:
  TThreadSniffer(bool create_suspended, PacketList& packet_list, CaptureSourceOptions source = {});
  // Terminates and joins a thread that still runs; never frees the store.
  ~TThreadSniffer();

  TThreadSniffer(const TThreadSniffer&) = delete;
  TThreadSniffer& operator=(const TThreadSniffer&) = delete;

  std::int32_t ErrorCode = 0;
  std::string ErrorText;
  // When the failure is a capture file's that cannot be read: what is wrong
  // with it, in words ("the file is empty", "not a capture file"); this, not
  // the step, is what a user is told. Empty for any other failure.
  std::string FileProblem;
  // The owner's filter record, read for every datagram; set before Resume().
  // Not a copy: the owner keeps it unchanged while the capture runs.
  const FilterSettings* Filters = nullptr;

  // The list update run once per stored record with the store's count. With a
  // MainThreadSync it runs on the main thread while the capture thread waits
  // (the GUI); without one it runs on the capture thread.
  //
  // With a MainThreadSync, while the capture has fallen behind its source
  // (more than one read's worth waits in the capture helper's pipe), one
  // update covers every record stored since the last, once a batch: the
  // window then costs the capture a wait per batch instead of per datagram.
  // An update that only takes the store's state sees the same either way.
  void SetHandOff(std::function<void(std::int32_t)> update, MainThreadSync* sync = nullptr);
  // Runs on the capture thread for every stored record, with the record,
  // before the next datagram is processed (the terminal tool's printed row).
  // Records then reach the store's readers once a batch. Set before Resume().
  void SetRowHandOff(std::function<void(const listview_data&)> row) { row_ = std::move(row); }
  // Names each stored record's program (PacketPipeline::ProgramProbe), on
  // the capture thread; `batch_done` runs there after each batch and before
  // the capture waits for more. Set before Resume().
  void SetProgramProbe(PacketPipeline::ProgramProbe probe, std::function<void()> batch_done) {
    program_probe_ = std::move(probe);
    program_batch_done_ = std::move(batch_done);
  }
  // For a capture file: the rows read from a pcapng file take their program
  // from their packet's comment, as entries of `programs`, which outlives
  // the capture thread. Nothing for a pcap file or a live capture. Set
  // before Resume().
  void SetFilePrograms(ProgramTable* programs) { file_programs_ = programs; }
  // The longest program text shown from a file's comment, in bytes.
  static constexpr std::size_t kCommentShown = 256;
  // Every datagram that passes the filters is added to these statistics
  // (counted ones too), on the capture thread; they outlive the capture
  // thread. Set before Resume().
  void SetTrafficStats(TrafficStats* stats) { traffic_ = stats; }
  // For a caller that reads nothing but Stats(): datagrams are counted, no
  // row is made or stored, no hand-off runs. Set before Resume().
  void SetCountOnly() { count_only_ = true; }

  // Runs on the capture thread once the loop has ended (Finished() is true
  // by then), so a waiting caller wakes at once instead of at its next look.
  // Set before Resume(); it should only wake the caller.
  void SetOnFinished(std::function<void()> notify) { on_finished_ = std::move(notify); }

  void Resume();     // starts the thread (once)
  void Terminate();  // asks the loop to end; wakes a blocked receive at once
  bool Terminated() const { return terminated_.load(std::memory_order_relaxed); }
  // True once the receive loop has ended (terminated, file at its end, or a
  // fatal read error).
  bool Finished() const { return finished_.load(std::memory_order_acquire); }

  // Waits for the thread to end. Called on the main thread it keeps serving a
  // hand-off that is already waiting, so Stop never deadlocks.
  void WaitFor();

  // Counters; safe to call from any thread at any time.
  CaptureStats Stats() const;
  // How many updates covered a batch of records because the capture was
  // behind (see SetHandOff). Any thread.
  std::uint64_t BatchedHandOffs() const { return batched_.load(std::memory_order_relaxed); }

  // The interface actually opened (the default rule resolved), or the file;
  // with several sources their names joined by ", ".
  const std::string& SourceName() const { return source_name_; }
  // Each source's name by number, as records name their source; empty when
  // the set-up failed.
  const std::vector<std::string>& SourceNames() const;
  // Each source's state and drops; any thread. With several sources one
  // may end (a connection lost) while the others go on.
  std::vector<SourceState> SourceStates() const;

 private:
  void Execute();
  // Receives each datagram from the source on the capture thread.
  static void OnDatagram(void* self, const std::uint8_t* datagram, std::size_t captured,
                         CaptureTime when, IpVersion link);
  void PublishCounters();
  // The program entry of the frame being stored, from its comment.
  std::uint32_t FileProgram();
  // Makes what this batch stored visible, hands it off, publishes the counts;
  // the statistics' notes go with it as `handing` says.
  void FinishBatch(TrafficStats::Handing handing = TrafficStats::Handing::All);

  PacketList& packet_list_;
  std::unique_ptr<SourceSet> sources_;
  std::string source_name_;
  // Whether each source is this host's (its rows may name a program).
  std::vector<bool> source_local_;
  FilterSettings no_filters_;
  std::unique_ptr<PacketPipeline> pipeline_;
  std::function<void(std::int32_t)> update_;
  std::function<void(const listview_data&)> row_;
  bool count_only_ = false;
  TrafficStats* traffic_ = nullptr;
  PacketPipeline::ProgramProbe program_probe_;
  std::function<void()> program_batch_done_;
  ProgramTable* file_programs_ = nullptr;
  // The entries of the comments seen lately (the capture thread's).
  std::unordered_map<std::string, std::uint32_t> file_comments_;
  std::string last_comment_;
  std::uint32_t last_program_ = ProgramTable::kNone;
  MainThreadSync* sync_ = nullptr;
  // Hand-offs batch while the source is behind (the GUI's live capture).
  bool batch_when_behind_ = false;
  std::function<void()> on_finished_;
  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  // Published copies of the counters for Stats() from other threads.
  mutable std::atomic<std::uint64_t> received_{0}, stored_{0}, filtered_{0}, malformed_{0},
      link_skipped_{0}, capture_filtered_{0}, batched_{0};
  std::string read_error_;  // written by the capture thread before finished_ is set
};

}  // namespace lumacap
