#pragma once

#include <string>

namespace lumacap {

// Only one instance of the program runs per user: each holds an exclusive
// lock on a file named after the program's title in a folder that only the
// user may write. The kernel drops the lock when the process ends, also on a
// crash, so a stale file never blocks a new start. A lock file that another
// user owns is never used: nobody else can make us believe that we already
// run.
class SingleInstanceLock {
 public:
  enum class State {
    Acquired,       // this instance holds the lock
    HeldElsewhere,  // another instance runs
    Unavailable,    // no lock file of ours can be opened: run without the guard
  };

  explicit SingleInstanceLock(const std::string& path);
  ~SingleInstanceLock();

  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  State state() const { return state_; }
  const std::string& path() const { return path_; }

  // Gives the lock up; nothing happens when it was not held.
  void Release();

  // "<folder>/<title>.lock". The folder is $XDG_RUNTIME_DIR when it is an
  // absolute path to a folder of this user that nobody else may write in
  // (under sudo it may still be the invoking user's). Otherwise
  // "/tmp/<title>-<uid>", made with mode 0700 when it is missing and used
  // only when it is a real folder of this user. Empty when there is no such
  // folder: the program runs unguarded.
  static std::string PathFor(const std::string& title);
  // The same with the runtime folder (nullptr: none) and the shared
  // temporary folder given.
  static std::string PathFor(const std::string& title, const char* runtime_folder,
                             const std::string& temporary_folder);

 private:
  std::string path_;
  int fd_ = -1;
  State state_ = State::Unavailable;
};

}  // namespace lumacap
