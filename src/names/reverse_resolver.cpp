/*
 * Looks up host names for IP addresses in the background with c-ares and stores each answer in a
 * HostNames. Ask queues an address under mutex_ and writes a byte to a pipe. The worker thread in
 * Run starts look-ups within the kInFlight and kPerSecond bounds, then polls the pipe and the
 * c-ares sockets. OnAnswer records and counts each result. The destructor stops and joins the
 * thread before it destroys the channel.
 */
#include "names/reverse_resolver.h"

#include <ares.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace lumacap {

namespace {

// How long one server is given, and how often it is asked.
constexpr int kTimeoutMs = 2000;
constexpr int kTries = 2;

// Initialises c-ares once per process on first use; every later resolver gets the same status.
int LibraryStatus() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  return status;
}

}  // namespace

// Only the worker thread touches this, plus answer callbacks that run after the thread has been
// joined, so it takes no lock.
struct ReverseResolver::Channel {
  ares_channel channel = nullptr;
  int in_flight = 0;
  // Look-ups started in the current second.
  int started = 0;
  std::chrono::steady_clock::time_point second{};
};

namespace {

// Holds one look-up's context. Run allocates it, OnAnswer deletes it, and its pointers lead back
// into the resolver.
struct Query {
  int* in_flight;
  HostNames* names;
  std::size_t* answered;
  std::size_t* ended;
  std::mutex* mutex;
  IpAddress address;
};

void OnAnswer(void* arg, int status, int /*timeouts*/, hostent* host) {
  const std::unique_ptr<Query> query(static_cast<Query*>(arg));
  // Needs no lock: callbacks run inside c-ares calls made by the worker thread, or by the
  // destructor after the join.
  --*query->in_flight;
  // c-ares refuses answers whose names are not host names (EBADRESP).
  const bool named = status == ARES_SUCCESS && host != nullptr && host->h_name != nullptr &&
                     host->h_name[0] != '\0';
  if (named) query->names->Learn(query->address, host->h_name, HostNames::Source::ReverseLookUp);
  std::lock_guard lock(*query->mutex);
  if (named) ++*query->answered;
  ++*query->ended;
}

}  // namespace

ReverseResolver::ReverseResolver(HostNames& names, std::string servers) : names_(names) {
  // Each failure path sets problem_ and starts no thread, so Ask then drops every address.
  if (const int status = LibraryStatus(); status != ARES_SUCCESS) {
    problem_ = std::string("host name look-ups are off: ") + ares_strerror(status);
    return;
  }
  auto channel = std::make_unique<Channel>();
  ares_options options{};
  options.timeout = kTimeoutMs;
  options.tries = kTries;
  int status = ares_init_options(&channel->channel, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES);
  if (status == ARES_SUCCESS && !servers.empty()) {
    status = ares_set_servers_ports_csv(channel->channel, servers.c_str());
  }
  if (status != ARES_SUCCESS) {
    problem_ = std::string("host name look-ups are off: ") + ares_strerror(status);
    if (channel->channel != nullptr) ares_destroy(channel->channel);
    return;
  }
  // The pipe is non-blocking, so a wake-up write never blocks when the pipe is full, and Run's
  // drain loop ends once it is empty.
  if (::pipe2(wake_fds_, O_NONBLOCK | O_CLOEXEC) != 0) {
    problem_ = "host name look-ups are off: no pipe for the look-up thread";
    ares_destroy(channel->channel);
    return;
  }
  // The channel must be in place before the thread starts, because Run reads channel_ at once.
  channel_ = std::move(channel);
  try {
    thread_ = std::thread(&ReverseResolver::Run, this);
  } catch (const std::system_error&) {
    problem_ = "host name look-ups are off: no thread for them";
  }
}

ReverseResolver::~ReverseResolver() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  if (wake_fds_[1] >= 0) {
    const char byte = 1;
    if (::write(wake_fds_[1], &byte, 1) < 0) {
      // The pipe is full: the thread is awake already.
    }
  }
  // Joined before ares_destroy, so no callback can run on two threads at once.
  if (thread_.joinable()) thread_.join();
  // Runs the callbacks of what is still in flight (ARES_EDESTRUCTION).
  if (channel_) ares_destroy(channel_->channel);
  for (const int fd : wake_fds_) {
    if (fd >= 0) ::close(fd);
  }
}

void ReverseResolver::Ask(const IpAddress& address) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // A full queue drops the address. An address is marked as asked only when it is queued.
    if (stopping_ || queue_.size() >= kQueued) return;
    if (!names_.WantsLookUp(address)) return;
    names_.MarkAsked(address);
    queue_.push_back(address);
  }
  const char byte = 1;
  if (::write(wake_fds_[1], &byte, 1) < 0) {
    // The pipe is full: the thread is awake already.
  }
}

std::size_t ReverseResolver::Answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::size_t ReverseResolver::Ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void ReverseResolver::Run() {
  using Clock = std::chrono::steady_clock;
  Channel& c = *channel_;
  c.second = Clock::now();
  for (;;) {
    // Start what the bounds allow.
    const Clock::time_point now = Clock::now();
    // The per-second count starts again once a full second has passed since the window began.
    if (now - c.second >= std::chrono::seconds(1)) {
      c.second = now;
      c.started = 0;
    }
    bool waiting_for_second = false;
    {
      std::unique_lock lock(mutex_);
      if (stopping_) return;
      while (!queue_.empty() && c.in_flight < kInFlight) {
        if (c.started >= kPerSecond) {
          waiting_for_second = true;
          break;
        }
        const IpAddress address = queue_.front();
        queue_.pop_front();
        auto* query = new Query{&c.in_flight, &names_, &answered_, &ended_, &mutex_, address};
        ++c.in_flight;
        ++c.started;
        // The callback may run at once (a file answer) and takes mutex_.
        lock.unlock();
        ares_gethostbyaddr(c.channel, address.bytes.data(), static_cast<int>(address.Size()),
                           address.version == 4 ? AF_INET : AF_INET6, &OnAnswer, query);
        lock.lock();
        // stopping_ is checked again because it may have been set while the lock was released.
        if (stopping_) return;
      }
    }

    // Wait for the servers, a new question or the next second.
    std::vector<pollfd> fds{{wake_fds_[0], POLLIN, 0}};
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    const int mask = ares_getsock(c.channel, sockets, ARES_GETSOCK_MAXNUM);
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events != 0) fds.push_back({sockets[i], events, 0});
    }
    // -1 waits without limit: with nothing in flight and no rate wait, only Ask or the destructor
    // wakes the thread.
    int wait_ms = -1;
    timeval longest{1, 0};
    timeval left{};
    if (c.in_flight > 0) {
      const timeval* t = ares_timeout(c.channel, &longest, &left);
      // ares_timeout is capped at one second. The extra millisecond keeps a truncated wait from
      // ending just before the time-out; e.g. 1 s and 999999 µs give 1999 + 1 = 2000 ms.
      wait_ms = static_cast<int>(t->tv_sec * 1000 + t->tv_usec / 1000) + 1;
    }
    if (waiting_for_second) {
      const auto until = c.second + std::chrono::seconds(1) - Clock::now();
      // Rounded up to at least 1 ms, e.g. 250.3 ms left waits 251 ms; the shorter of this and the
      // c-ares wait is used.
      const int ms = static_cast<int>(
          std::max<long long>(1, std::chrono::ceil<std::chrono::milliseconds>(until).count()));
      wait_ms = wait_ms < 0 ? ms : std::min(wait_ms, ms);
    }
    const int ready = ::poll(fds.data(), fds.size(), wait_ms);
    if (ready < 0) continue;  // a signal
    if (fds[0].revents != 0) {
      char drain[64];
      // The pipe is emptied fully so it does not stay readable and make poll return at once.
      while (::read(wake_fds_[0], drain, sizeof drain) > 0) {
      }
    }
    bool any = false;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      any = true;
      // Errors and hang-ups are passed as readable, so c-ares notices them when it reads.
      const bool readable = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool writable = (fds[i].revents & POLLOUT) != 0;
      ares_process_fd(c.channel, readable ? fds[i].fd : ARES_SOCKET_BAD,
                      writable ? fds[i].fd : ARES_SOCKET_BAD);
    }
    // Time-outs and retries.
    if (!any && c.in_flight > 0) ares_process_fd(c.channel, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
}

}  // namespace lumacap
