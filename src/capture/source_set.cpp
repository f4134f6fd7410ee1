#include "capture/source_set.h"

#include <chrono>
#include <cstring>
#include <system_error>

namespace lumacap {

namespace {

// Frames per read of one source: as the capture thread reads a single one.
constexpr int kFeedFramesPerRead = 1024;
// A chunk is queued once it holds this many frames or could not take one
// more datagram of the largest size; or whenever its source would wait.
constexpr std::size_t kChunkFrames = 256;
constexpr std::size_t kChunkBytes = 256 * 1024;
// Chunks waiting to be delivered, at most: beyond this a source's reader
// waits, and its own buffers take the burst as for a single source.
constexpr std::size_t kMaxQueued = 32;
// How long Read() waits for a chunk before it returns with none, as a quiet
// live capture's read does.
constexpr auto kQuietWait = std::chrono::milliseconds(CaptureSource::kTimeoutMs);

}  // namespace

SourceSet::SourceSet(std::vector<std::unique_ptr<CaptureSource>> sources) {
  for (std::unique_ptr<CaptureSource>& source : sources) {
    names_.push_back(source->Name());
    auto feed = std::make_unique<Feed>();
    feed->source = std::move(source);
    feeds_.push_back(std::move(feed));
  }
  if (feeds_.size() < 2) return;
  for (std::size_t i = 0; i < feeds_.size(); ++i) {
    // What a source has gathered goes to the queue before its reader waits
    // for more: a quiet source's rows are not held back by a busy one's.
    feeds_[i]->source->SetBeforeWait([this, i] { Queue(i); });
  }
}

SourceSet::~SourceSet() {
  // The sources end their helpers themselves as they go.
  if (Count() < 2) return;
  StopFeeds();
  for (const std::unique_ptr<Feed>& feed : feeds_) {
    if (feed->thread.joinable()) feed->thread.join();
  }
}

std::string SourceSet::Name() const {
  std::string name;
  for (const std::string& each : names_) {
    if (!name.empty()) name += ", ";
    name += each;
  }
  return name;
}

void SourceSet::SetBeforeWait(std::function<void()> before_wait) {
  if (Count() == 1) {
    First().SetBeforeWait(std::move(before_wait));
  } else {
    before_wait_ = std::move(before_wait);
  }
}

bool SourceSet::Behind() {
  if (Count() == 1) return First().Behind();
  if (queued_.load(std::memory_order_relaxed) > kMaxQueued / 2) return true;
  for (const std::unique_ptr<Feed>& feed : feeds_) {
    if (feed->behind.load(std::memory_order_relaxed)) return true;
  }
  return false;
}

CaptureSource::ReadStatus SourceSet::Read(int max_frames, CaptureSource::Sink sink, void* user) {
  if (Count() == 1) return First().Read(max_frames, sink, user);
  std::unique_lock<std::mutex> lock(mutex_);
  // The readers start with the first read, when the capture thread is there
  // to take what they read.
  for (std::size_t i = 0; i < feeds_.size(); ++i) {
    Feed& feed = *feeds_[i];
    if (feed.thread.joinable() || feed.ended.load(std::memory_order_relaxed) || break_) continue;
    try {
      feed.thread = std::thread(&SourceSet::ReadFeed, this, i);
    } catch (const std::system_error& e) {
      feed.end_reason = names_[i] + ": cannot start reading (" + e.what() + ")";
      feed.ended.store(true, std::memory_order_relaxed);
      ++feeds_ended_;
    }
  }
  const auto ready = [this] { return !queue_.empty() || break_ || feeds_ended_ == feeds_.size(); };
  if (!ready()) {
    lock.unlock();
    if (before_wait_) before_wait_();
    lock.lock();
    ready_.wait_for(lock, kQuietWait, ready);
  }
  if (break_) {
    break_ = false;
    return CaptureSource::ReadStatus::Interrupted;
  }
  if (queue_.empty()) {
    if (feeds_ended_ < feeds_.size()) return CaptureSource::ReadStatus::Frames;
    return CaptureSource::ReadStatus::Error;
  }
  std::vector<std::unique_ptr<Chunk>> taken;
  std::size_t frames = 0;
  while (!queue_.empty() && frames < static_cast<std::size_t>(max_frames)) {
    frames += queue_.front()->frames.size();
    taken.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  queued_.store(queue_.size(), std::memory_order_relaxed);
  lock.unlock();
  room_.notify_all();
  for (const std::unique_ptr<Chunk>& chunk : taken) {
    current_ = chunk->source;
    for (const Chunk::Frame& frame : chunk->frames) {
      sink(user, chunk->bytes.get() + frame.offset, frame.captured, frame.when, frame.link);
    }
  }
  lock.lock();
  for (std::unique_ptr<Chunk>& chunk : taken) {
    chunk->frames.clear();
    chunk->used = 0;
    if (spare_.size() < kMaxQueued) spare_.push_back(std::move(chunk));
  }
  return CaptureSource::ReadStatus::Frames;
}

void SourceSet::ReadFeed(std::size_t index) {
  Feed& feed = *feeds_[index];
  CaptureSource& source = *feed.source;
  FeedContext context{this, index};
  std::string end_reason;
  while (!stopping_.load(std::memory_order_relaxed)) {
    CaptureSource::ReadStatus status = CaptureSource::ReadStatus::Error;
    try {
      status = source.Read(kFeedFramesPerRead, &SourceSet::OnFeedFrame, &context);
    } catch (...) {
      // Out of memory for a chunk: the frames of that read are lost, the
      // capture goes on.
      status = CaptureSource::ReadStatus::Frames;
    }
    Queue(index);
    feed.link_skipped.store(source.LinkSkipped(), std::memory_order_relaxed);
    feed.capture_filtered.store(source.CaptureFiltered(), std::memory_order_relaxed);
    feed.behind.store(source.Behind(), std::memory_order_relaxed);
    if (status == CaptureSource::ReadStatus::End) break;
    if (status == CaptureSource::ReadStatus::Error) {
      end_reason = source.LastError();
      break;
    }
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    feed.end_reason = std::move(end_reason);
    feed.ended.store(true, std::memory_order_relaxed);
    ++feeds_ended_;
  }
  ready_.notify_all();
}

std::unique_ptr<SourceSet::Chunk> SourceSet::FreshChunk(std::size_t index) {
  std::unique_ptr<Chunk> chunk;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!chunk) {
    chunk = std::make_unique<Chunk>();
    chunk->bytes = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
    chunk->frames.reserve(kChunkFrames);
  }
  chunk->source = index;
  return chunk;
}

void SourceSet::OnFeedFrame(void* context, const std::uint8_t* datagram, std::size_t captured,
                            CaptureTime when, IpVersion link) {
  auto* feed_context = static_cast<FeedContext*>(context);
  SourceSet& set = *feed_context->set;
  Feed& feed = *set.feeds_[feed_context->index];
  if (!feed.filling) feed.filling = set.FreshChunk(feed_context->index);
  Chunk& chunk = *feed.filling;
  // A source never gives more; a chunk always has room for that much.
  if (captured > CaptureSource::kMaxDatagram) captured = CaptureSource::kMaxDatagram;
  const std::size_t offset = chunk.used;
  if (captured != 0) std::memcpy(chunk.bytes.get() + offset, datagram, captured);
  chunk.used += captured;
  chunk.frames.push_back(
      {static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(captured), when, link});
  if (chunk.frames.size() >= kChunkFrames ||
      chunk.used + CaptureSource::kMaxDatagram > kChunkBytes) {
    set.Queue(feed_context->index);
  }
}

void SourceSet::Queue(std::size_t index) {
  Feed& feed = *feeds_[index];
  if (!feed.filling || feed.filling->frames.empty()) return;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] {
      return queue_.size() < kMaxQueued || stopping_.load(std::memory_order_relaxed);
    });
    // Once stopping nobody takes them: what was read after Stop is not kept,
    // as a single source's frames after it are not.
    if (stopping_.load(std::memory_order_relaxed)) {
      feed.filling->frames.clear();
      feed.filling->used = 0;
      return;
    }
    queue_.push_back(std::move(feed.filling));
    queued_.store(queue_.size(), std::memory_order_relaxed);
  }
  ready_.notify_one();
}

void SourceSet::BreakLoop() {
  if (Count() == 1) {
    First().BreakLoop();
    return;
  }
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    break_ = true;
  }
  StopFeeds();
}

void SourceSet::StopFeeds() {
  stopping_.store(true, std::memory_order_relaxed);
  {
    // Taken so that a reader about to wait for room sees the flag.
    const std::lock_guard<std::mutex> lock(mutex_);
  }
  room_.notify_all();
  ready_.notify_all();
  for (const std::unique_ptr<Feed>& feed : feeds_) feed->source->BreakLoop();
}

void SourceSet::EndCapture() {
  if (ended_) return;
  ended_ = true;
  if (Count() > 1) {
    StopFeeds();
    for (const std::unique_ptr<Feed>& feed : feeds_) {
      if (feed->thread.joinable()) feed->thread.join();
    }
  }
  for (const std::unique_ptr<Feed>& feed : feeds_) feed->source->EndCapture();
}

std::uint64_t SourceSet::KernelDropped() const {
  std::uint64_t sum = 0;
  for (const std::unique_ptr<Feed>& feed : feeds_) sum += feed->source->KernelDropped();
  return sum;
}

std::uint64_t SourceSet::Published(std::atomic<std::uint64_t> Feed::*count) const {
  std::uint64_t sum = 0;
  for (const std::unique_ptr<Feed>& feed : feeds_) {
    sum += ((*feed).*count).load(std::memory_order_relaxed);
  }
  return sum;
}

std::uint64_t SourceSet::LinkSkipped() const {
  return Count() == 1 ? First().LinkSkipped() : Published(&Feed::link_skipped);
}

std::uint64_t SourceSet::CaptureFiltered() const {
  return Count() == 1 ? First().CaptureFiltered() : Published(&Feed::capture_filtered);
}

std::uint64_t SourceSet::FramesRead() const {
  std::uint64_t sum = 0;
  for (const std::unique_ptr<Feed>& feed : feeds_) sum += feed->source->FramesRead();
  return sum;
}

std::string SourceSet::LastError() const {
  if (Count() == 1) return First().LastError();
  const std::lock_guard<std::mutex> lock(mutex_);
  std::string text;
  for (const std::unique_ptr<Feed>& feed : feeds_) {
    if (feed->end_reason.empty()) continue;
    if (!text.empty()) text += "; ";
    text += feed->end_reason;
  }
  return text;
}

std::vector<SourceState> SourceSet::States() const {
  std::vector<SourceState> states;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (std::size_t i = 0; i < feeds_.size(); ++i) {
    const Feed& feed = *feeds_[i];
    SourceState state;
    state.name = names_[i];
    // A single source's end is the capture's, said by the capture itself.
    state.ended = Count() > 1 && feed.ended.load(std::memory_order_relaxed);
    state.end_reason = feed.end_reason;
    state.frames_read = feed.source->FramesRead();
    state.kernel_dropped = feed.source->KernelDropped();
    states.push_back(std::move(state));
  }
  return states;
}

}  // namespace lumacap
