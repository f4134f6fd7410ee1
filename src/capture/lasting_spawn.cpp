#include "capture/lasting_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

namespace lumacap {

namespace {

// The thread and its one request at a time. Made once and never destroyed:
// the thread waits on it until the process ends.
class LastingThread {
 public:
  // Nothing in a forked child: the thread stayed behind in the parent.
  static LastingThread* Get() {
    static LastingThread* const instance = Make();
    return instance != nullptr && instance->owner_ == ::getpid() ? instance : nullptr;
  }

  // Runs `work` on the lasting thread and waits for it.
  void Run(const std::function<void()>& work) {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return request_ == nullptr; });
    request_ = &work;
    const unsigned long long mine = ++asked_;
    wake_.notify_one();
    idle_.wait(lock, [this, mine] { return done_ >= mine; });
  }

 private:
  LastingThread() = default;

  static LastingThread* Make() {
    auto* made = new LastingThread();
    try {
      std::thread([made] { made->Serve(); }).detach();
    } catch (const std::system_error&) {
      delete made;
      return nullptr;  // no thread to spare: callers spawn by themselves
    }
    return made;
  }

  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return request_ != nullptr; });
      // The caller waits, holding nothing this needs.
      (*request_)();
      request_ = nullptr;
      ++done_;
      idle_.notify_all();
    }
  }

  const pid_t owner_ = ::getpid();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  const std::function<void()>* request_ = nullptr;
  unsigned long long asked_ = 0;
  unsigned long long done_ = 0;
};

// The file a program name stands for: itself with a "/", else the first
// executable regular file of that name in PATH. Empty when there is none.
std::string FindProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  const std::string_view folders = path != nullptr && path[0] != '\0' ? path : "/usr/bin:/bin";
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = folders.find(':', from);
    const std::string_view folder =
        folders.substr(from, colon == std::string_view::npos ? colon : colon - from);
    std::string candidate;
    candidate.append(folder.empty() ? std::string_view(".") : folder);
    candidate.append("/");
    candidate.append(program);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos) return {};
    from = colon + 1;
  }
}

// In the child between fork and exec: only async-signal-safe calls. Reports
// a failure's errno on `report` and ends.
[[noreturn]] void BecomeProgram(const char* file, ChildDescriptors fds, pid_t parent, int report,
                                char* const argv[], char* const envp[]) {
  int code = 0;
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) code = errno;
  // The parent ended before the signal was armed: nobody needs us.
  if (code == 0 && ::getppid() != parent) ::_exit(127);
  if (code == 0 && ::setpgid(0, 0) != 0) code = errno;
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    ::sigaction(signal_number, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  int input = fds.input;
  if (code == 0 && input < 0) {
    input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (input < 0) code = errno;
  }
  // Every descriptor given is close-on-exec and above 2; dup2 clears that.
  if (code == 0 &&
      (::dup2(input, 0) < 0 || ::dup2(fds.output, 1) < 0 || ::dup2(fds.error, 2) < 0)) {
    code = errno;
  }
  if (code == 0) {
    ::execve(file, argv, envp);
    code = errno;
  }
  if (::write(report, &code, sizeof code) < 0) {
    // Nobody to tell.
  }
  ::_exit(127);
}

// Runs `work` on the lasting thread and waits for it; here, when that
// thread could not be made.
void RunOnLastingThread(const std::function<void()>& work) {
  if (LastingThread* thread = LastingThread::Get()) {
    thread->Run(work);
  } else {
    work();
  }
}

}  // namespace

int SpawnEndingWithUs(pid_t* pid, const std::string& program, ChildDescriptors descriptors,
                      char* const argv[], char* const envp[]) {
  const std::string file = FindProgram(program);
  if (file.empty()) return ENOENT;
  int result = 0;
  const auto spawn = [&] {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
      result = errno;
      return;
    }
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) BecomeProgram(file.c_str(), descriptors, parent, report[1], argv, envp);
    const int fork_error = errno;
    ::close(report[1]);
    if (child < 0) {
      ::close(report[0]);
      result = fork_error;
      return;
    }
    // The report's end closes at exec, or carries why there was none.
    int code = 0;
    ssize_t n = 0;
    while ((n = ::read(report[0], &code, sizeof code)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof code) && code != 0) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      result = code;
      return;
    }
    *pid = child;
  };
  RunOnLastingThread(spawn);
  return result;
}

int SpawnOnLastingThread(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes, char* const argv[],
                         char* const envp[]) {
  int result = 0;
  RunOnLastingThread([&] { result = ::posix_spawn(pid, path, actions, attributes, argv, envp); });
  return result;
}

}  // namespace lumacap
