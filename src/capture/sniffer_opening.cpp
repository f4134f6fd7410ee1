#include "capture/sniffer_opening.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/file_result.h"

namespace lumacap {

struct SnifferOpening::State {
  std::mutex mutex;
  bool done = false;
  bool cancelled = false;
  std::function<void()> done_callback;
  Result result;
  // Readable once cancelled; every wait of the set-up watches it.
  int cancel_fd = -1;

  ~State() {
    if (cancel_fd >= 0) ::close(cancel_fd);
  }
};

namespace {

// Ends a capture on a thread of its own: ending the capture helper may take
// a moment, and whoever let go of the capture must not wait for it.
void EndElsewhere(std::unique_ptr<TThreadSniffer> sniffer) {
  if (!sniffer) return;
  try {
    std::thread([ending = std::move(sniffer)]() mutable { ending.reset(); }).detach();
  } catch (const std::system_error&) {
    sniffer.reset();  // no thread to spare: here, then
  }
}

}  // namespace

SnifferOpening::SnifferOpening(PacketList& packet_list, CaptureSourceOptions source,
                               std::function<void()> done)
    : state_(std::make_shared<State>()) {
  state_->done_callback = std::move(done);
  state_->cancel_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->cancel_fd < 0) {
    const int code = errno;
    state_->result = {nullptr, code, "eventfd() ERROR: " + ErrnoText(code)};
    state_->done = true;
    return;
  }
  source.cancel_fd = state_->cancel_fd;
  const auto run = [state = state_, &packet_list, source]() {
    Result result;
    try {
      result.sniffer = std::make_unique<TThreadSniffer>(true, packet_list, source);
      if (result.sniffer->ErrorCode != 0) {
        result.error_code = result.sniffer->ErrorCode;
        result.error_text = result.sniffer->ErrorText;
        result.file_problem = result.sniffer->FileProblem;
        result.sniffer.reset();
      }
    } catch (const std::exception& e) {
      result = {nullptr, -1, std::string("TThreadSniffer ERROR: ") + e.what()};
    }
    std::function<void()> wake;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      if (!state->cancelled) {
        state->result = std::move(result);
        wake = std::move(state->done_callback);
      }
      state->done = true;
    }
    // Not wanted any more: ended here, on this thread.
    result.sniffer.reset();
    if (wake) wake();
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error& e) {
    state_->result = {nullptr, EAGAIN, std::string("std::thread ERROR: ") + e.what()};
    state_->done = true;
  }
}

SnifferOpening::~SnifferOpening() { Cancel(); }

void SnifferOpening::Cancel() {
  std::unique_ptr<TThreadSniffer> unwanted;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->done_callback = nullptr;
    unwanted = std::move(state_->result.sniffer);
    state_->result = {};
    const std::uint64_t one = 1;
    if (state_->cancel_fd >= 0 && ::write(state_->cancel_fd, &one, sizeof one) < 0) {
      // Only a full counter fails, and that is readable already.
    }
  }
  // Made before the Cancel but not taken yet.
  EndElsewhere(std::move(unwanted));
}

bool SnifferOpening::Done() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->done;
}

SnifferOpening::Result SnifferOpening::Take() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->done) return {};
  Result taken = std::move(state_->result);
  state_->result = {};
  return taken;
}

}  // namespace lumacap
