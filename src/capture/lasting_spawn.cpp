#include "capture/lasting_spawn.h"

#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <mutex>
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

}  // namespace

int SpawnOnLastingThread(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                         const posix_spawnattr_t* attributes, char* const argv[],
                         char* const envp[], bool search) {
  int result = 0;
  const auto spawn = [&] {
    result = search ? ::posix_spawnp(pid, path, actions, attributes, argv, envp)
                    : ::posix_spawn(pid, path, actions, attributes, argv, envp);
  };
  if (LastingThread* thread = LastingThread::Get()) {
    thread->Run(spawn);
  } else {
    spawn();
  }
  return result;
}

}  // namespace lumacap
