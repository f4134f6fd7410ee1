#include "capture/capture_helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <mutex>
#include <string_view>
#include <thread>

#include "capture/capture_filter.h"
#include "capture/lasting_spawn.h"
#include "core/atomic_file_writer.h"
#include "core/same_file.h"

namespace lumacap {

namespace {

// How long a helper may take to open the capture. Opening takes milliseconds
// and compiling a capture filter at most kCaptureFilterCompileSeconds; this
// bounds a helper that hangs, and leaves one whose compile ran out of time
// room to say so itself.
constexpr int kOpenTimeoutMs = (kCaptureFilterCompileSeconds + 7) * 1000;
// How long a helper told to end may take to flush and report.
constexpr int kEndTimeoutMs = 2000;
// A status line longer than this is cut; the helper writes far shorter ones.
constexpr std::size_t kMaxStatusLine = 4096;
// The lines of ssh and the far shell kept to explain a remote failure.
constexpr std::size_t kMessagesKept = 4;

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& OverridePath() {
  static std::string path;
  return path;
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool SamePath(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return a == b;
  return SameFile(sa, sb);
}

bool LacksPrivilege(const SetupError& error) { return error.code == EPERM || error.code == EACCES; }

std::string DescribeExit(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

std::vector<std::string> CaptureHelperCandidates() {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    if (!OverridePath().empty()) return {OverridePath()};
  }
  std::vector<std::string> candidates;
  const std::string folder = ExecutableFolder();
  if (!folder.empty()) candidates.push_back(folder + "/" + kCaptureHelperName);
#ifdef LUMACAP_INSTALLED_HELPER
  const std::string installed = LUMACAP_INSTALLED_HELPER;
  if (candidates.empty() || !SamePath(candidates.front(), installed)) {
    candidates.push_back(installed);
  }
#endif
  return candidates;
}

void SetCaptureHelperPath(std::string path) {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  OverridePath() = std::move(path);
}

std::string PrivilegeAdvice() {
  std::string user = "USER";
  passwd entry{};
  passwd* found = nullptr;
  char buffer[4096];
  if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    user = found->pw_name;
  }
  return "Capturing needs membership of the group lumacap (sudo usermod -aG lumacap " + user +
         ", then log in again), or run as root.";
}

std::unique_ptr<CaptureHelperProcess> CaptureHelperProcess::Start(const std::string& interface,
                                                                  SetupError& error,
                                                                  const std::string& filter,
                                                                  int cancel_fd) {
  const std::vector<std::string> candidates = CaptureHelperCandidates();
  std::string looked;
  bool tried = false;
  for (const std::string& path : candidates) {
    looked += (looked.empty() ? "" : " and ") + path;
    if (::access(path.c_str(), F_OK) != 0) continue;
    tried = true;
    SetupError attempt;
    std::unique_ptr<CaptureHelperProcess> helper =
        StartOne(path, interface, filter, cancel_fd, attempt);
    if (helper) return helper;
    error = std::move(attempt);
    // Only a lack of privilege makes another helper worth a try: any other
    // failure (no such interface) would be the same there.
    if (!LacksPrivilege(error)) return nullptr;
  }
  if (!tried) {
    error = Failure("posix_spawn()", ENOENT,
                    std::string(kCaptureHelperName) + " was not found; looked for " + looked);
    return nullptr;
  }
  if (LacksPrivilege(error)) error.text.append("\n").append(PrivilegeAdvice());
  return nullptr;
}

std::unique_ptr<CaptureHelperProcess> CaptureHelperProcess::StartOne(const std::string& path,
                                                                     const std::string& interface,
                                                                     const std::string& filter,
                                                                     int cancel_fd,
                                                                     SetupError& error) {
  Launch launch;
  launch.program = path;
  launch.arguments = {path};
  if (!interface.empty()) {
    launch.arguments.push_back("-i");
    launch.arguments.push_back(interface);
  }
  launch.send_filter = HasCaptureFilter(filter);
  if (launch.send_filter) launch.arguments.push_back("-f");
  launch.open_timeout_ms = kOpenTimeoutMs;
  std::unique_ptr<CaptureHelperProcess> helper = StartProcess(launch, filter, cancel_fd, error);
  if (!helper || helper->opened_) return helper;
  // Not open, and not cancelled: the helper's own word, else how it ended.
  if (helper->setup_failed_) {
    error = helper->setup_error_;
  } else if (!helper->timed_out_) {
    error = Failure(path, EIO, "ended before the capture opened (" + helper->HowItEnded() + ")");
  } else {
    error =
        Failure(path, ETIMEDOUT,
                "did not open the capture within " + std::to_string(kOpenTimeoutMs / 1000) + " s");
  }
  return nullptr;
}

std::unique_ptr<CaptureHelperProcess> CaptureHelperProcess::StartProcess(const Launch& launch,
                                                                         const std::string& filter,
                                                                         int cancel_fd,
                                                                         SetupError& error) {
  const bool with_filter = launch.send_filter;
  const std::string& path = launch.program;
  int data[2] = {-1, -1};
  int status[2] = {-1, -1};
  // The filter goes through a socket rather than a pipe: send() can leave
  // out SIGPIPE when the helper ends before it has read everything.
  int input[2] = {-1, -1};
  if (::pipe2(data, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0 ||
      (with_filter && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0)) {
    const int code = errno;
    for (const int fd : {data[0], data[1], status[0], status[1], input[0], input[1]}) {
      if (fd >= 0) ::close(fd);
    }
    error =
        Failure(with_filter && status[0] >= 0 ? "socketpair()" : "pipe()", code, ErrnoText(code));
    return nullptr;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (with_filter) {
    posix_spawn_file_actions_adddup2(&actions, input[1], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, data[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, status[1], STDERR_FILENO);

  // A group of its own (the terminal's Ctrl-C is ours to handle), no
  // blocked signals, and the default action for the ones the programs
  // block or ignore.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    sigaddset(&defaults, signal_number);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  std::vector<std::string> arguments = launch.arguments;
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The helper takes nothing from our environment; ssh needs its user's,
  // with the launch's own variables in place of any of the same name.
  char* no_environment[] = {nullptr};
  std::vector<std::string> environment;
  std::vector<char*> envp_list;
  if (launch.keep_environment && !launch.environment.empty()) {
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    for (char** entry = environ; *entry != nullptr; ++entry) {
      bool replaced = false;
      for (const std::string& set : launch.environment) {
        replaced = replaced || name_of(*entry) == name_of(set);
      }
      if (!replaced) environment.emplace_back(*entry);
    }
    environment.insert(environment.end(), launch.environment.begin(), launch.environment.end());
    for (std::string& entry : environment) envp_list.push_back(entry.data());
    envp_list.push_back(nullptr);
  }
  char* const* envp = !launch.keep_environment ? no_environment
                      : envp_list.empty()      ? environ
                                               : envp_list.data();

  std::unique_ptr<CaptureHelperProcess> helper(new CaptureHelperProcess());
  helper->path_ = path;
  helper->remote_host_ = launch.remote_host;
  helper->opened_by_data_ = launch.opened_by_data;
  helper->open_timeout_ms_ = launch.open_timeout_ms;
  // ssh arms no parent-death signal of its own, unlike the helper: it is
  // started so that it ends with us, or a program killed while it waits
  // for the far side would leave it running.
  const int spawned =
      launch.keep_environment
          ? SpawnEndingWithUs(&helper->pid_, path,
                              {with_filter ? input[1] : -1, data[1], status[1]}, argv.data(), envp)
          : SpawnOnLastingThread(&helper->pid_, path.c_str(), &actions, &attributes, argv.data(),
                                 envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(data[1]);
  ::close(status[1]);
  if (input[1] >= 0) ::close(input[1]);
  if (spawned != 0) {
    helper->pid_ = -1;
    ::close(data[0]);
    ::close(status[0]);
    if (input[0] >= 0) ::close(input[0]);
    error = Failure("posix_spawn()", spawned, path + ": " + ErrnoText(spawned));
    return nullptr;
  }

  // The stream owns both pipes from here on; until the capture is open only
  // the status channel is read, while the filter is written as the helper
  // takes it (it reads it once the capture is open).
  helper->stream_ = std::make_unique<InterruptibleStream>(
      data[0], status[0], [raw = helper.get()](int fd) { return raw->ReadStatus(fd); });
  int input_fd = input[0];
  std::size_t sent = 0;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(launch.open_timeout_ms);
  bool status_open = true;
  bool cancelled = false;
  // A configured remote command says nothing: its stream's first bytes
  // (or its end) are the sign.
  int data_fd = launch.opened_by_data ? data[0] : -1;
  while (status_open && !helper->opened_ && !helper->setup_failed_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd fds[4] = {{status[0], POLLIN, 0},
                     {cancel_fd, POLLIN, 0},
                     {input_fd, POLLOUT, 0},
                     {data_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 4, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (fds[1].revents != 0) {
      cancelled = true;
      break;
    }
    if (fds[0].revents != 0) status_open = helper->ReadStatus(status[0]);
    if (data_fd >= 0 && (fds[3].revents & POLLIN) != 0) {
      helper->opened_ = true;
      helper->interface_ = launch.opened_name;
    } else if (data_fd >= 0 && fds[3].revents != 0) {
      data_fd = -1;  // ended without a byte: the status channel says why
    }
    if (input_fd >= 0 && fds[2].revents != 0) {
      const ssize_t n =
          ::send(input_fd, filter.data() + sent, filter.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // The helper stopped reading (it refused the filter, or ended): its
      // status line says why. Its end of the input is the end of the filter.
      const bool refused = n < 0 && errno != EAGAIN && errno != EINTR;
      if (refused || sent == filter.size()) {
        ::close(input_fd);
        input_fd = -1;
      }
    }
  }
  if (input_fd >= 0) ::close(input_fd);
  if (helper->opened_ && !cancelled) return helper;
  helper->opened_ = false;

  // A helper still compiling the filter would take its time over a polite
  // end; it holds nothing that needs one before the capture is open.
  if (cancelled) ::kill(helper->pid_, SIGKILL);
  helper->Finish();
  if (cancelled) {
    error = Cancelled();
    return nullptr;
  }
  // Not open: the caller says why, from what the helper left.
  helper->timed_out_ = status_open && !helper->setup_failed_;
  return helper;
}

CaptureHelperProcess::~CaptureHelperProcess() { Finish(); }

void CaptureHelperProcess::AwaitEnd(int timeout_ms) {
  if (pid_ <= 0 || reaped_) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  if (stream_) stream_->DrainUntilSideEnds(timeout_ms);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (done == pid_) {
    exit_status_ = status;
    reaped_ = true;
  }
}

bool CaptureHelperProcess::ReadStatus(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') {
        // ssh ends its lines with CR LF.
        if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
        HandleLine(pending_);
        pending_.clear();
      } else if (pending_.size() < kMaxStatusLine) {
        pending_.push_back(buffer[i]);
      }
    }
  }
}

void CaptureHelperProcess::HandleLine(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string word = line.substr(0, space);
  const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
  // A configured command's "opened" is not ours to read: its source keeps
  // the name it was opened by.
  if (word == "opened" && !rest.empty() && !opened_by_data_) {
    interface_ = rest;
    opened_ = true;
  } else if (word == "dropped") {
    std::uint64_t count = 0;
    const auto [end, result] = std::from_chars(rest.data(), rest.data() + rest.size(), count);
    if (result == std::errc() && end == rest.data() + rest.size()) {
      dropped_.store(count, std::memory_order_relaxed);
    }
  } else if (word == "error" && !opened_) {
    const std::size_t gap = rest.find(' ');
    std::int32_t code = 0;
    const auto [end, result] = std::from_chars(rest.data(), rest.data() + rest.size(), code);
    if (result == std::errc() && gap != std::string::npos && end == rest.data() + gap) {
      setup_error_.code = code != 0 ? code : EIO;
      setup_error_.text = rest.substr(gap + 1);
      // A refusal of the helper's own (a name that is no interface) names
      // no step of the set-up: it is the helper's.
      if (setup_error_.text.find(" ERROR: ") == std::string::npos) {
        setup_error_.text = std::string(kCaptureHelperName) + " ERROR: " + setup_error_.text;
      }
    } else {
      setup_error_ = Failure("lumacap-capture", EINVAL, rest);
    }
    setup_failed_ = true;
  } else if (opened_by_data_ && line == kRemoteCommandStartedLine) {
    // The far shell runs the configured command now: its stream is due.
    opened_ = true;
  } else if (word == "failed") {
    failed_ = rest;
  } else if (!line.empty()) {
    // Anything else (a message of the C library, say) explains a helper
    // that ended without a word of its own.
    other_line_ = line;
    if (other_lines_.size() == kMessagesKept) other_lines_.erase(other_lines_.begin());
    other_lines_.push_back(line);
  }
}

void CaptureHelperProcess::Finish() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGTERM);
  // Its last drop count comes on the status channel before it exits; the
  // data it still flushes is read and dropped so it never blocks on a full
  // pipe.
  if (stream_) stream_->DrainUntilSideEnds(kEndTimeoutMs);
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kEndTimeoutMs);
  int status = 0;
  pid_t done = 0;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (done == 0) {
    ::kill(pid_, SIGKILL);
    done = ::waitpid(pid_, &status, 0);
  }
  while (done < 0 && errno == EINTR) done = ::waitpid(pid_, &status, 0);
  exit_status_ = status;
  reaped_ = true;
}

std::string CaptureHelperProcess::HowItEnded() const {
  std::string how = reaped_ ? DescribeExit(exit_status_) : std::string("still running");
  // A remote capture's lines come from afar: LastMessages() shows them.
  if (!other_line_.empty() && remote_host_.empty()) how += ": " + other_line_;
  return how;
}

std::string CaptureHelperProcess::EndReason(std::uint64_t frames) const {
  if (!remote_host_.empty()) return RemoteEndReason(frames);
  if (!failed_.empty()) return failed_;
  return std::string(kCaptureHelperName) + " ended (" + HowItEnded() + ")";
}

}  // namespace lumacap
