#include "capture_helper/stop_signals.h"

#include <signal.h>

#include <atomic>

namespace lumacap::helper {

namespace {

// Lock-free atomics are safe to touch from a signal handler.
std::atomic<bool> stop_requested{false};
std::atomic<bool> drain_requested{false};
std::atomic<pcap_t*> break_handle{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<pcap_t*>::is_always_lock_free);

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void OnStopSignal(int signal_number) {
  if (signal_number != SIGTERM) drain_requested.store(true);
  // The flag first: a handle armed after this load still sees it.
  stop_requested.store(true);
  // pcap_breakloop sets a flag and writes to an eventfd: async-signal-safe.
  if (pcap_t* handle = break_handle.load()) pcap_breakloop(handle);
}

}  // namespace

void InstallStopHandlers() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // Restarted: a write to a full pipe goes on instead of failing half-way
  // through a frame; the read loop is woken by pcap_breakloop.
  stop.sa_flags = SA_RESTART;
  sigset_t unblock;
  sigemptyset(&unblock);
  for (const int signal_number : kStopSignals) {
    sigaddset(&stop.sa_mask, signal_number);
    sigaddset(&unblock, signal_number);
  }
  for (const int signal_number : kStopSignals) sigaction(signal_number, &stop, nullptr);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

void BreakOnStop(pcap_t* handle) { break_handle.store(handle); }

bool StopRequested() { return stop_requested.load(); }

bool DrainRequested() { return drain_requested.load(); }

}  // namespace lumacap::helper
