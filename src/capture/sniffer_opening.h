#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/thread_sniffer.h"
#include "core/packet_list.h"

namespace lumacap {

// The set-up of a capture (a TThreadSniffer made suspended) on a thread of
// its own, for a caller that must never wait: opening a FIFO waits for its
// writer, a live capture for the capture helper, a capture filter for its
// compiler. Cancel() ends any of those waits at once.
//
// The thread shares nothing with the caller but the store, which the set-up
// only keeps a reference to: a caller may drop the opening at any moment
// (the window closes) without waiting for it; the thread then ends the
// capture it made by itself.
class SnifferOpening {
 public:
  struct Result {
    std::unique_ptr<TThreadSniffer> sniffer;  // suspended; null when the set-up failed
    std::int32_t error_code = 0;              // else why, as TThreadSniffer says it
    std::string error_text;
    std::string file_problem{};  // a capture file's problem in words (TThreadSniffer::FileProblem)
  };

  // Starts the set-up of `source` for `packet_list`. `done` runs on the
  // set-up's thread once it has ended, never after Cancel() or the
  // opening's destruction; it should only wake the caller's thread.
  SnifferOpening(PacketList& packet_list, CaptureSourceOptions source, std::function<void()> done);
  // Cancels, and leaves the rest to the set-up's thread.
  ~SnifferOpening();
  SnifferOpening(const SnifferOpening&) = delete;
  SnifferOpening& operator=(const SnifferOpening&) = delete;

  // Abandons the set-up: its waits end at once, and Take() gives nothing.
  void Cancel();
  // Whether the set-up has ended, well or not.
  bool Done() const;
  // Once Done(): the capture or why there is none. Nothing before that,
  // after Cancel(), or a second time.
  Result Take();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace lumacap
