#include "capture/thread_sniffer.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include "capture/capture_source.h"
#include "core/display_text.h"

namespace lumacap {

namespace {

// Frames per read: the terminate flag is tested and the counters published
// at least this often, even while a file is read at full speed.
constexpr int kFramesPerRead = 1024;
// Distinct comments remembered; beyond these the memory starts afresh.
constexpr std::size_t kCommentsRemembered = 4096;

std::unique_ptr<CaptureSource> OpenLiveSource(const CaptureSourceOptions::LiveSource& live,
                                              const CaptureSourceOptions& options,
                                              SetupError& error) {
  if (!IsRemoteTarget(live.interface)) {
    return CaptureSource::OpenLive(live.interface, error, options.filter, options.cancel_fd);
  }
  const RemoteTargetParse target = ParseRemoteTarget(live.interface);
  if (!target.target) {
    error = {EINVAL, target.error};
    return nullptr;
  }
  return CaptureSource::OpenRemote(*target.target, live.remote, error, options.filter,
                                   options.cancel_fd);
}

}  // namespace

TThreadSniffer::TThreadSniffer(bool create_suspended, PacketList& packet_list,
                               CaptureSourceOptions source)
    : packet_list_(packet_list) {
  SetupError error;
  std::vector<std::unique_ptr<CaptureSource>> opened;
  try {
    if (!source.file.empty()) {
      if (std::unique_ptr<CaptureSource> file =
              CaptureSource::OpenFile(source.file, error, source.filter, source.cancel_fd)) {
        opened.push_back(std::move(file));
      }
    } else if (source.more_sources.size() + 1 > SourceSet::kMaxSources) {
      error = {EINVAL, "set-up ERROR: at most " + std::to_string(SourceSet::kMaxSources) +
                           " sources can be captured together"};
    } else {
      std::vector<CaptureSourceOptions::LiveSource> lives{{source.interface, source.remote}};
      lives.insert(lives.end(), source.more_sources.begin(), source.more_sources.end());
      const auto remote = [](const CaptureSourceOptions::LiveSource& live) {
        return IsRemoteTarget(live.interface);
      };
      if (std::count_if(lives.begin(), lives.end(), remote) > 1) {
        for (CaptureSourceOptions::LiveSource& live : lives)
          live.remote.leave_out_client_ssh = true;
      }
      // Each opens in turn; the first that fails fails the whole set-up
      // (the ones opened already end as they go).
      for (const CaptureSourceOptions::LiveSource& live : lives) {
        std::unique_ptr<CaptureSource> opening = OpenLiveSource(live, source, error);
        if (!opening) {
          opened.clear();
          break;
        }
        opened.push_back(std::move(opening));
        source_local_.push_back(!IsRemoteTarget(live.interface));
      }
    }
  } catch (const std::bad_alloc&) {
    opened.clear();
    error = {ENOMEM, "set-up ERROR: out of memory"};
  }
  if (opened.empty()) {
    source_local_.clear();
    ErrorCode = error.code != 0 ? error.code : -1;
    ErrorText = std::move(error.text);
    FileProblem = std::move(error.file_problem);
    return;
  }
  sources_ = std::make_unique<SourceSet>(std::move(opened));
  source_name_ = sources_->Name();
  if (!create_suspended) Resume();
}

const std::vector<std::string>& TThreadSniffer::SourceNames() const {
  static const std::vector<std::string> kNone;
  return sources_ ? sources_->Names() : kNone;
}

std::vector<SourceState> TThreadSniffer::SourceStates() const {
  return sources_ ? sources_->States() : std::vector<SourceState>{};
}

std::uint32_t TThreadSniffer::FileProgram() {
  const std::string_view comment = sources_->First().FrameComment();
  if (comment.empty()) return ProgramTable::kNone;
  // Rows of one program share its entry while it is fresh.
  if (comment == last_comment_ && file_programs_->Fresh(last_program_)) return last_program_;
  const std::string key(comment);
  const auto found = file_comments_.find(key);
  if (found != file_comments_.end() && file_programs_->Fresh(found->second)) {
    last_comment_ = key;
    last_program_ = found->second;
    return found->second;
  }
  const std::uint32_t number = file_programs_->Add(
      std::make_shared<const ProgramInfo>(ProgramInfo{DisplayText(comment, kCommentShown), {}}));
  if (file_comments_.size() >= kCommentsRemembered) file_comments_.clear();
  file_comments_[key] = number;
  last_comment_ = key;
  last_program_ = number;
  return number;
}

TThreadSniffer::~TThreadSniffer() {
  Terminate();
  WaitFor();
}

void TThreadSniffer::SetHandOff(std::function<void(std::int32_t)> update, MainThreadSync* sync) {
  update_ = std::move(update);
  sync_ = sync;
}

void TThreadSniffer::Resume() {
  if (ErrorCode != 0 || !sources_ || pipeline_) return;
  PacketPipeline::HandOff hand_off;
  if (update_) {
    if (sync_ != nullptr) {
      // The capture thread waits here until the main thread has run the
      // update, so the count it reads stays the count of this store.
      hand_off = [this](std::int32_t count) { sync_->Run([this, count] { update_(count); }); };
      batch_when_behind_ = true;
    } else {
      hand_off = update_;
    }
  }
  pipeline_ = std::make_unique<PacketPipeline>(
      packet_list_, Filters != nullptr ? *Filters : no_filters_, std::move(hand_off));
  pipeline_->SetRowHandOff(row_);
  pipeline_->SetCountOnly(count_only_);
  pipeline_->SetStats(traffic_);
  if (file_programs_ != nullptr && sources_->First().IsFile()) {
    sources_->First().ReadComments();
    pipeline_->SetProgramProbe([this](const FlowView&) { return FileProgram(); });
  } else if (program_probe_ && sources_->Count() > 1) {
    // The sockets of another host are not ours to ask about.
    pipeline_->SetProgramProbe([this](const FlowView& flow) {
      return source_local_[sources_->Current()] ? program_probe_(flow) : ProgramTable::kNone;
    });
  } else {
    pipeline_->SetProgramProbe(program_probe_);
  }
  // Nobody waits for each single record: they are published together.
  if (!update_) pipeline_->SetPublishing(PacketPipeline::Publishing::Batched);
  // A capture that waits for more data has finished its batch first, so its
  // rows and counts are there while it is quiet.
  sources_->SetBeforeWait([this] { FinishBatch(); });
  try {
    thread_ = std::thread(&TThreadSniffer::Execute, this);
  } catch (const std::system_error& e) {
    read_error_ = std::string("std::thread ERROR: ") + e.what();
    finished_.store(true, std::memory_order_release);
  }
}

void TThreadSniffer::Terminate() {
  terminated_.store(true, std::memory_order_relaxed);
  // Wakes a read blocked in the kernel instead of letting it run out its
  // time-out; libpcap allows this from another thread.
  if (sources_) sources_->BreakLoop();
}

void TThreadSniffer::WaitFor() {
  if (!thread_.joinable()) return;
  // A hand-off cannot wait for the thread that runs it.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  if (sync_ != nullptr) sync_->WaitUntil([this] { return Finished(); });
  thread_.join();
}

std::string ReadStoppedText(const std::string& name, const CaptureStats& stats) {
  const std::uint64_t frames = stats.frames_read;
  return name + ": reading stopped after " + std::to_string(frames) +
         (frames == 1 ? " frame: " : " frames: ") + stats.read_error;
}

CaptureStats TThreadSniffer::Stats() const {
  CaptureStats stats;
  stats.pipeline.received = received_.load(std::memory_order_relaxed);
  stats.pipeline.stored = stored_.load(std::memory_order_relaxed);
  stats.pipeline.filtered = filtered_.load(std::memory_order_relaxed);
  stats.pipeline.malformed = malformed_.load(std::memory_order_relaxed);
  stats.kernel_dropped = sources_ ? sources_->KernelDropped() : 0;
  stats.link_skipped = link_skipped_.load(std::memory_order_relaxed);
  stats.capture_filtered = capture_filtered_.load(std::memory_order_relaxed);
  stats.frames_read = sources_ ? sources_->FramesRead() : 0;
  stats.file_bytes_read = sources_ ? sources_->BytesRead() : 0;
  // Written by the capture thread before it announced its end.
  if (Finished()) stats.read_error = read_error_;
  return stats;
}

void TThreadSniffer::OnDatagram(void* self, const std::uint8_t* datagram, std::size_t captured,
                                CaptureTime when, IpVersion link) {
  auto* sniffer = static_cast<TThreadSniffer*>(self);
  if (sniffer->Terminated()) {
    // Once told to stop (also by a hand-off that reached its row count), no
    // further datagram of this batch may be stored.
    sniffer->sources_->BreakLoop();
    return;
  }
  SourceSet& sources = *sniffer->sources_;
  if (sources.Count() > 1) {
    sniffer->pipeline_->SetSourceIndex(static_cast<std::uint8_t>(sources.Current()));
  }
  if (sniffer->batch_when_behind_) {
    sniffer->pipeline_->SetPublishing(sources.Behind() ? PacketPipeline::Publishing::Batched
                                                       : PacketPipeline::Publishing::EachRecord);
  }
  sniffer->pipeline_->ProcessPacket(datagram, captured, when, link);
}

void TThreadSniffer::FinishBatch(TrafficStats::Handing handing) {
  // The new flows of the batch go to their look-up before its rows are
  // shown, so that the look-up runs while their sockets still exist.
  if (program_batch_done_) program_batch_done_();
  pipeline_->Flush(handing);
  PublishCounters();
}

void TThreadSniffer::PublishCounters() {
  const PipelineCounters& c = pipeline_->Counters();
  received_.store(c.received, std::memory_order_relaxed);
  stored_.store(c.stored, std::memory_order_relaxed);
  filtered_.store(c.filtered, std::memory_order_relaxed);
  malformed_.store(c.malformed, std::memory_order_relaxed);
  link_skipped_.store(sources_->LinkSkipped(), std::memory_order_relaxed);
  capture_filtered_.store(sources_->CaptureFiltered(), std::memory_order_relaxed);
  batched_.store(pipeline_->BatchedHandOffs(), std::memory_order_relaxed);
}

void TThreadSniffer::Execute() {
  while (!Terminated()) {
    try {
      const CaptureSource::ReadStatus status =
          sources_->Read(kFramesPerRead, &TThreadSniffer::OnDatagram, this);
      // Reading on at once: the statistics take their notes when due.
      FinishBatch(TrafficStats::Handing::IfDue);
      if (status == CaptureSource::ReadStatus::End) break;
      if (status == CaptureSource::ReadStatus::Error) {
        // A read error does not go away by itself (the capture helper ended,
        // the file is cut short): reading on would only spin.
        read_error_ = sources_->LastError();
        break;
      }
    } catch (...) {
      // Nothing above throws past one datagram; should it, the capture goes on.
    }
  }
  try {
    FinishBatch();
    // The helper's last drop count comes as it ends.
    sources_->EndCapture();
  } catch (...) {
  }
  finished_.store(true, std::memory_order_release);
  if (sync_ != nullptr) sync_->Notify();
  if (on_finished_) {
    try {
      on_finished_();
    } catch (...) {
    }
  }
}

}  // namespace lumacap
