#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/names/host_names.h"

namespace lumacap {

// Reverse look-ups (PTR) of addresses through c-ares, on a thread of its
// own: Ask() never waits, and nothing here runs on the capture thread or
// blocks the window. Each answer goes into the HostNames it was made with,
// where a name from a captured DNS answer stays first. Bounded: at most
// kInFlight look-ups at once, at most kPerSecond started a second, at most
// kQueued waiting (more are dropped and asked again when shown again), and
// each address is asked once while its entry lives. A server that never
// answers leaves the name empty.
class ReverseResolver {
 public:
  static constexpr int kInFlight = 16;
  static constexpr int kPerSecond = 50;
  static constexpr std::size_t kQueued = 1024;

  // servers: "IP[:PORT],..." to ask instead of the system's (tests); empty:
  // the system's resolver configuration.
  explicit ReverseResolver(HostNames& names, std::string servers = {});
  // Cancels what is in flight and joins the thread.
  ~ReverseResolver();
  ReverseResolver(const ReverseResolver&) = delete;
  ReverseResolver& operator=(const ReverseResolver&) = delete;

  // Queues a look-up of the address unless its name is known or was asked
  // for. Any thread.
  void Ask(const IpAddress& address);

  // Why look-ups cannot be made (c-ares failed to start); empty when they can.
  const std::string& Problem() const { return problem_; }
  // Look-ups answered with a name so far, and look-ups ended either way
  // (tests, the status).
  std::size_t Answered() const;
  std::size_t Ended() const;

 private:
  struct Channel;
  void Run();

  HostNames& names_;
  std::string problem_;
  std::unique_ptr<Channel> channel_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<IpAddress> queue_;
  bool stopping_ = false;
  std::size_t answered_ = 0;
  std::size_t ended_ = 0;
  int wake_fds_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace lumacap
