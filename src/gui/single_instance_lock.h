#pragma once

#include <string>

namespace lumacap {

// Only one instance of the program runs per user: each holds an exclusive
// lock on a file named after the program's title in the user's runtime
// folder. The kernel drops the lock when the process ends, also on a crash,
// so a stale file never blocks a new start.
class SingleInstanceLock {
 public:
  enum class State {
    Acquired,       // this instance holds the lock
    HeldElsewhere,  // another instance runs
    Unavailable,    // the lock file cannot be opened: run without the guard
  };

  explicit SingleInstanceLock(const std::string& path);
  ~SingleInstanceLock();

  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  State state() const { return state_; }
  const std::string& path() const { return path_; }

  // Gives the lock up; nothing happens when it was not held.
  void Release();

  // "<folder>/<title>.lock": the folder is $LUMACAP_RUNTIME_DIR when set (for
  // tests), else $XDG_RUNTIME_DIR; without either, "/tmp/<title>-<uid>.lock".
  static std::string PathFor(const std::string& title);

 private:
  std::string path_;
  int fd_ = -1;
  State state_ = State::Unavailable;
};

}  // namespace lumacap
