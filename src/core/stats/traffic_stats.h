#pragma once

#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/capture_time.h"
#include "core/flow_view.h"
#include "core/packet_list.h"
#include "core/stats/conversation_table.h"
#include "core/stats/traffic_rates.h"

namespace lumacap {

// A copy of the statistics at one moment.
struct TrafficSnapshot {
  std::vector<TrafficSecond> seconds;  // the chart's window, oldest first
  TrafficSecond totals;                // the whole capture
  std::vector<Conversation> conversations;
  Conversation other;  // the folded conversations, as one line
  std::uint64_t folded_conversations = 0;
  std::vector<std::pair<IpAddress, EndpointCount>> endpoints;
  EndpointCount other_endpoints;  // ends of folded conversations beyond the bound
  std::uint64_t dns_dropped = 0;  // DNS answers not kept for the names
  std::uint64_t lost = 0;         // datagrams not counted: the counting thread could not start

  std::uint64_t Datagrams() const { return totals.Total().datagrams; }
};

// What every datagram that passed the filters since Start or Open adds up
// to: a chart's seconds, the conversations and the endpoints, kept beside
// the store so that they outlive its trim. One writer, the capture thread,
// and any number of readers on other threads.
//
// The tables are added up on a thread of the statistics' own, so that their
// work never slows the capture and the capture thread never waits for a
// reader. A capture that stores its rows leaves the rest to that thread too:
// it reads each record from the store as it is published (Follow), and the
// capture thread notes nothing. One that stores nothing (counting only)
// notes each datagram (its ends, length, time and program) in a batch of
// its own and hands full batches, and every batch when it flushes, over.
class TrafficStats : private PacketList::TrimGuard {
 public:
  explicit TrafficStats(std::size_t conversation_limit = ConversationTable::kLimit);
  ~TrafficStats();
  TrafficStats(const TrafficStats&) = delete;
  TrafficStats& operator=(const TrafficStats&) = delete;

  // Which addresses are this host's, for the directions: these (live), or,
  // for a file, the source of the first datagram counted after Clear().
  // Loopback addresses always count as this host's for a live capture.
  void SetLocalAddresses(std::vector<IpAddress> addresses);
  void SetFirstSourceLocal();

  // What the writer notes of one datagram.
  struct NoteFields {
    IpVersion version;
    std::uint8_t protocol;
    bool has_ports;
    const std::uint8_t* source;       // 4 or 16 bytes
    const std::uint8_t* destination;  // 4 or 16 bytes
    // Both ports as the TCP or UDP header holds them (network byte order),
    // read as one little-endian word: the source port in the low half.
    std::uint32_t ports;
    std::uint32_t length;
  };

  // The writer: counts the records of `list` published from now on, read
  // from the store by the counting thread; HandOver() tells it what was
  // published. A trim of the store waits for the counting rather than
  // remove a record it has not read. Called by the storing thread, before it
  // stores; the token it returns ends the following (Unfollow), which must
  // come before the store or these statistics go. A later Follow ends an
  // earlier one.
  std::uint64_t Follow(PacketList& list);
  // Counts what was published before it and stops following, when `token`
  // is the last Follow's; else does nothing.
  void Unfollow(std::uint64_t token);

  // The writer: one datagram, with its row's program number, counted
  // without a followed store (a capture that only counts notes each).
  void Count(const FlowView& flow, CaptureTime when, std::uint32_t program) {
    Write({flow.version, flow.protocol, flow.has_ports, flow.source, flow.destination,
           static_cast<std::uint32_t>(WirePort(flow.source_port)) |
               static_cast<std::uint32_t>(WirePort(flow.destination_port)) << 16,
           flow.length},
          when, program);
    Commit();
    if (IsDnsAnswer(flow.protocol, flow.has_ports, WirePort(flow.source_port))) {
      NoteDnsAnswer(flow.upper, flow.upper_captured);
    }
  }
  // The same in steps, for the capture's pipeline, which writes the note
  // while it decodes the datagram and counts it once it is stored: Write()
  // fills the next note, Commit() counts it; a note written and not
  // committed is written over by the next. Inline: they run for every
  // datagram on the capture thread.
  void Write(const NoteFields& fields, CaptureTime when, std::uint32_t program) {
    batch_.noted.Write(fields, when, program);
  }
  void Commit() {
    // A DNS answer is only ever kept after its datagram's note.
    if (batch_.noted.empty()) BeginBatch();
    batch_.noted.Commit();
    if (batch_.noted.size() >= kBatch) HandOver();
  }
  // Whether a datagram may carry a DNS or multicast DNS answer, kept for the
  // host names (NoteDnsAnswer, with its UDP header and what was captured
  // from there). The source port as the header holds it.
  static bool IsDnsAnswer(std::uint8_t protocol, bool has_ports, std::uint16_t wire_source_port) {
    return protocol == kUdpProtocol && has_ports &&
           (wire_source_port == WirePort(kDnsPort) ||
            wire_source_port == WirePort(kMulticastDnsPort));
  }
  // A port as a header holds it, read as a little-endian number (the notes
  // take both ports in one read).
  static_assert(std::endian::native == std::endian::little);
  static constexpr std::uint16_t WirePort(std::uint16_t port) {
    return static_cast<std::uint16_t>(port >> 8 | port << 8);
  }
  void NoteDnsAnswer(const std::uint8_t* udp, std::size_t captured);
  // The writer: hands what it noted, and the records it published to a
  // followed store, over to be added up (a full batch of notes goes by
  // itself). `Handing::IfDue`, once a read before the capture waits: only
  // when kHandOverInterval has passed since the last or kBatch datagrams
  // wait, so that a busy capture wakes the counting thread once a batch, not
  // once a read, and a quiet one still shows its counts within that
  // interval. `Handing::All`: now (the capture's end; a test that reads the
  // counts at once).
  enum class Handing { All, IfDue };
  void HandOver(Handing handing = Handing::All);

  // Any thread. Snapshot() includes every datagram handed over before it.
  void Clear();
  TrafficSnapshot Snapshot() const;
  // The DNS answers captured since the last call (their UDP payloads), for
  // the host names: taken off the capture thread by whoever reads them.
  std::vector<std::string> TakeDnsAnswers();

  // DNS answers kept for the names until taken; more are dropped.
  static constexpr std::size_t kDnsBytesKept = 1 << 20;
  static constexpr std::size_t kDnsAnswerLimit = 4096;
  // Datagrams noted (or records published) in a batch.
  static constexpr std::size_t kBatch = 4096;
  // The longest a noted datagram waits for HandOver(Handing::IfDue).
  static constexpr std::chrono::milliseconds kHandOverInterval{20};
  // Datagrams waiting to be added up beyond which the capture thread waits
  // for the counting (about 4 MiB of notes).
  static constexpr std::size_t kMostWaiting = 1 << 16;

  // One datagram as the capture thread notes it: one cache line, written
  // whole and past the writer's caches (the counting thread reads it on
  // another core), never read by the writer.
  struct alignas(64) Noted {
    CaptureTime when;
    std::uint8_t source[16];
    std::uint8_t destination[16];
    std::uint16_t source_port;       // as the header holds it (WirePort)
    std::uint16_t destination_port;  // as the header holds it (WirePort)
    std::uint32_t length;
    std::uint32_t program;
    std::uint8_t version;
    std::uint8_t protocol;
    bool has_ports;
  };
  static_assert(sizeof(Noted) == 64);
  // Where Notes::Add writes each part.
  static_assert(offsetof(Noted, source) == 16 && offsetof(Noted, destination) == 32 &&
                offsetof(Noted, source_port) == 48 && offsetof(Noted, destination_port) == 50 &&
                offsetof(Noted, length) == 52 && offsetof(Noted, program) == 56 &&
                offsetof(Noted, version) == 60 && offsetof(Noted, protocol) == 61 &&
                offsetof(Noted, has_ports) == 62);

 private:
  // A batch's notes: room for kBatch, allocated at the first note and
  // reused, filled from the front.
  class Notes {
   public:
    // Writes the next note; Commit() counts it.
    void Write(const NoteFields& f, CaptureTime when, std::uint32_t program) {
      if (!items_) Allocate();
      Noted* to = items_.get() + size_;
#if defined(__SSE2__)
      // Built in registers and sent straight to memory: the writer never
      // reads it again, and its caches are the store's.
      const bool v4 = f.version == IpVersion::V4;
      auto* into = reinterpret_cast<__m128i*>(to);
      _mm_stream_si128(into, _mm_set_epi64x(when.usec, when.sec));
      std::uint32_t source4, destination4;
      std::memcpy(&source4, f.source, 4);
      std::memcpy(&destination4, f.destination, 4);
      _mm_stream_si128(into + 1, v4 ? _mm_cvtsi32_si128(static_cast<int>(source4))
                                    : _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.source)));
      _mm_stream_si128(into + 2,
                       v4 ? _mm_cvtsi32_si128(static_cast<int>(destination4))
                          : _mm_loadu_si128(reinterpret_cast<const __m128i*>(f.destination)));
      const std::uint32_t kind = (v4 ? 4u : 6u) | static_cast<std::uint32_t>(f.protocol) << 8 |
                                 static_cast<std::uint32_t>(f.has_ports) << 16;
      _mm_stream_si128(into + 3,
                       _mm_set_epi32(static_cast<int>(kind), static_cast<int>(program),
                                     static_cast<int>(f.length), static_cast<int>(f.ports)));
#else
      Noted n{};
      n.when = when;
      n.version = f.version == IpVersion::V4 ? 4 : 6;
      const std::size_t size = n.version == 4 ? 4 : 16;
      std::memcpy(n.source, f.source, size);
      std::memcpy(n.destination, f.destination, size);
      n.source_port = static_cast<std::uint16_t>(f.ports);
      n.destination_port = static_cast<std::uint16_t>(f.ports >> 16);
      n.length = f.length;
      n.program = program;
      n.protocol = f.protocol;
      n.has_ports = f.has_ports;
      *to = n;
#endif
    }
    void Commit() { ++size_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    const Noted* begin() const { return items_.get(); }
    const Noted* end() const { return items_.get() + size_; }

   private:
    void Allocate();
    std::unique_ptr<Noted[]> items_;
    std::size_t size_ = 0;
  };
  struct Batch {
    Notes noted;
    std::vector<std::string> dns;
    std::size_t dns_bytes = 0;
    std::uint64_t dns_dropped = 0;
    std::uint64_t generation = 0;
  };

  static constexpr std::uint8_t kUdpProtocol = 17;
  static constexpr std::uint16_t kDnsPort = 53;
  static constexpr std::uint16_t kMulticastDnsPort = 5353;

  // The writer's steps beside the note: a batch's first datagram, and a DNS
  // answer kept for the host names.
  void BeginBatch();
  static void KeepDnsAnswer(Batch& batch, const std::uint8_t* udp, std::size_t captured);
  // The store, before a trim (on the writer) or a clear (any thread):
  // returns once every record before `serial` is read.
  void KeepFrom(std::uint64_t serial) noexcept override;
  // Starts the counting thread unless it runs (inbox_mutex_ held); false
  // when it could not be started.
  bool StartThread();
  // Records of the followed store not read, and never to be: the counting
  // thread could not start (inbox_mutex_ held).
  void LoseUnread(std::uint64_t end);
  // Has the counting thread read the followed store's records up to `end`,
  // or counts them lost when it could not start (inbox_mutex_ held; the
  // caller waits for the cursor).
  void AskToRead(std::uint64_t end);
  // The counting thread: reads the followed store's records up to
  // follow_target_, a slice at a time, and adds them up (inbox_mutex_ held
  // by `lock` on entry and exit, let go while a slice is read).
  void ReadFollowed(const PacketList& list, std::unique_lock<std::mutex>& lock);
  // Records of the followed store wait to be read (inbox_mutex_ held).
  bool RecordsDue() const;
  // One slice from `cursor` on, at most up to `target`; returns where the
  // next begins.
  std::uint64_t ReadSlice(const PacketList& list, std::uint64_t cursor, std::uint64_t target);
  void Run();
  void AddUp(const Batch& batch);
  void AddDnsAnswers(const Batch& batch);
  // Waits until everything handed over is added up; returns lost_.
  std::uint64_t WaitAddedUp() const;
  // Adds one datagram to the tables (mutex_ held).
  void CountFlow(const FlowView& flow, CaptureTime when, std::uint32_t program);
  Direction DirectionOf(const FlowView& flow);
  bool IsLocal(std::uint8_t version, const std::uint8_t* address) const;

  // The writer's own.
  Batch batch_;
  std::chrono::steady_clock::time_point handed_over_at_;
  PacketList* following_ = nullptr;
  std::uint64_t follow_token_ = 0;
  std::uint64_t handed_end_ = 0;  // the followed store's published end at the last hand-over

  // The hand-over, under inbox_mutex_.
  mutable std::mutex inbox_mutex_;
  mutable std::condition_variable inbox_changed_;
  std::vector<Batch> inbox_;
  std::vector<Batch> spare_;  // emptied batches for the writer to reuse
  std::size_t waiting_ = 0;   // datagrams in inbox_
  bool adding_ = false;       // the thread is adding up batches taken from inbox_
  bool reading_ = false;      // the thread is reading records of followed_
  // The store the counting thread reads records of, up to follow_target_;
  // it has read those before follow_cursor_ (written under the mutex, read
  // without it by the trim's quick look).
  const PacketList* followed_ = nullptr;
  std::uint64_t follow_target_ = 0;
  std::atomic<std::uint64_t> follow_cursor_{0};
  Batch slice_;  // the counting thread's own: the DNS answers of one slice of records
  bool stopping_ = false;
  std::uint64_t lost_ = 0;
  std::thread thread_;
  std::atomic<std::uint64_t> generation_{0};  // Clear() counts up

  // The tables, under mutex_.
  mutable std::mutex mutex_;
  ConversationTable conversations_;
  TrafficRates rates_;
  std::vector<IpAddress> local_;
  bool first_source_local_ = false;
  bool loopback_local_ = false;
  std::vector<std::string> dns_answers_;
  std::size_t dns_bytes_ = 0;
  std::uint64_t dns_dropped_ = 0;
};

}  // namespace lumacap
