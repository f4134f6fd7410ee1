#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_source.h"

namespace lumacap {

// What one source of a capture is doing, for a status display.
struct SourceState {
  std::string name;  // "lo", "web1:eth0"
  bool ended = false;
  std::string end_reason;  // why it ended ("web1: connection lost after N datagrams")
  std::uint64_t frames_read = 0;
  std::uint64_t kernel_dropped = 0;
};

// The sources of one capture, read as one. A single source is read directly,
// exactly as on its own. Several (live ones, local and remote mixed) are
// each read on a thread of their own into a bounded queue of chunks, and
// Read() delivers their frames in the order the chunks arrived, telling the
// sink's caller which source each came from (Current()). One source ending
// (a connection lost) leaves the others going; the capture ends when the
// last one has.
//
// The calls below follow CaptureSource's: Read(), SetBeforeWait(), Behind()
// and Current() belong to the reading thread; BreakLoop(), the counters and
// States() to any thread.
class SourceSet {
 public:
  // Numbers of sources a record can name.
  static constexpr std::size_t kMaxSources = 16;

  // Takes the opened sources (at least one, at most kMaxSources).
  explicit SourceSet(std::vector<std::unique_ptr<CaptureSource>> sources);
  // Ends the reading threads, as EndCapture() does.
  ~SourceSet();
  SourceSet(const SourceSet&) = delete;
  SourceSet& operator=(const SourceSet&) = delete;

  CaptureSource::ReadStatus Read(int max_frames, CaptureSource::Sink sink, void* user);
  // Ends the Read() in progress, or the next, and every source's reading:
  // it is how a capture stops.
  void BreakLoop();
  // Ends every source's reading and its helper, taking the last drop
  // counts. Call once reading is over.
  void EndCapture();
  void SetBeforeWait(std::function<void()> before_wait);
  bool Behind();
  // During the sink's call: the number of the source whose frame it is given.
  std::size_t Current() const { return current_; }

  std::size_t Count() const { return feeds_.size(); }
  // The first source: the only one of a file, which is always read alone.
  CaptureSource& First() { return *feeds_.front()->source; }
  const CaptureSource& First() const { return *feeds_.front()->source; }
  // The sources' names, by number.
  const std::vector<std::string>& Names() const { return names_; }
  // The names joined by ", ".
  std::string Name() const;

  // The sums over the sources; any thread.
  std::uint64_t KernelDropped() const;
  std::uint64_t LinkSkipped() const;
  std::uint64_t CaptureFiltered() const;
  std::uint64_t FramesRead() const;
  std::uint64_t BytesRead() const { return Count() == 1 ? First().BytesRead() : 0; }
  // Why the last Read() failed: every source's end reason, joined by "; ".
  std::string LastError() const;
  std::vector<SourceState> States() const;

 private:
  // Frames read from one source, copied out of its read buffer.
  struct Chunk {
    struct Frame {
      std::uint32_t offset;
      std::uint32_t captured;
      CaptureTime when;
      IpVersion link;
    };
    std::size_t source = 0;
    std::unique_ptr<std::uint8_t[]> bytes;  // kChunkBytes
    std::size_t used = 0;
    std::vector<Frame> frames;
  };
  // One source and the thread that reads it (several sources only).
  struct Feed {
    std::unique_ptr<CaptureSource> source;
    std::thread thread;
    std::unique_ptr<Chunk> filling;
    // Published by the reading thread after each read.
    std::atomic<std::uint64_t> link_skipped{0}, capture_filtered{0};
    std::atomic<bool> behind{false};
    std::atomic<bool> ended{false};
    std::string end_reason;  // under mutex_
  };
  struct FeedContext {
    SourceSet* set;
    std::size_t index;
  };

  void ReadFeed(std::size_t index);
  static void OnFeedFrame(void* context, const std::uint8_t* datagram, std::size_t captured,
                          CaptureTime when, IpVersion link);
  // Queues what the feed has gathered, waiting while the queue is full.
  void Queue(std::size_t index);
  std::unique_ptr<Chunk> FreshChunk(std::size_t index);
  void StopFeeds();
  // A count the feeds' readers publish, summed over the feeds.
  std::uint64_t Published(std::atomic<std::uint64_t> Feed::*count) const;

  std::vector<std::unique_ptr<Feed>> feeds_;
  std::vector<std::string> names_;
  std::size_t current_ = 0;
  std::function<void()> before_wait_;

  mutable std::mutex mutex_;
  std::condition_variable ready_;  // a chunk queued, a feed ended, or a break
  std::condition_variable room_;   // room in the queue, or stopping
  std::deque<std::unique_ptr<Chunk>> queue_;
  std::vector<std::unique_ptr<Chunk>> spare_;
  std::size_t feeds_ended_ = 0;
  bool break_ = false;
  std::atomic<bool> stopping_{false};
  bool ended_ = false;
  std::atomic<std::size_t> queued_{0};
};

}  // namespace lumacap
