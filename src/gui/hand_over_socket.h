#pragma once

#include <sys/types.h>

#include <QObject>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

class QSocketNotifier;

namespace lumacap {

// The local socket beside the instance lock through which a second start
// hands the capture files named on its command line to the running
// instance: "<folder>/<title>.socket" for "<folder>/<title>.lock". Empty
// for an empty lock path (no private folder, no lock).
std::string HandOverSocketPath(const std::string& lock_path);

// How long a second start waits for the running instance to take its files
// before it gives up and says that the program runs already.
inline constexpr int kHandOverTimeoutMilliseconds = 5000;

// The second start's side: hands `files` (absolute paths in the system's
// encoding, at most kHandOverMaxFiles) to the instance listening on
// `socket_path` and waits until it has taken them. False when it cannot: no
// socket there, nobody listening on it (left by an instance that crashed),
// a listener of another user, no answer in time, files that cannot be sent.
bool HandOverToRunningInstance(const std::string& socket_path,
                               const std::vector<std::string>& files,
                               int timeout_milliseconds = kHandOverTimeoutMilliseconds);

// The running instance's side. Made when the instance lock is taken, so a
// second start finds the socket at once; second starts that come before
// Start() wait in the kernel's queue. The socket is made only in a folder
// of this user that nobody else may enter, with mode 0600, and each peer's
// user is checked: only this user's own programs can hand files over.
// What a peer sends is untrusted: anything that is not a well-formed
// message, within its bounds and in time, is dropped unanswered, and the
// peer then falls back to its warning.
class HandOverListener : public QObject {
 public:
  // Files handed over, as the second start named them (absolute paths).
  using Receiver = std::function<void(const QStringList& files)>;

  explicit HandOverListener(const std::string& socket_path, QObject* parent = nullptr);
  ~HandOverListener() override;

  HandOverListener(const HandOverListener&) = delete;
  HandOverListener& operator=(const HandOverListener&) = delete;

  bool Listening() const { return fd_ >= 0; }
  // Why it does not listen (for -DEBUG); empty while it does.
  const std::string& Problem() const { return problem_; }
  const std::string& path() const { return path_; }

  // Begins taking second starts; `receiver` runs on this thread from the
  // event loop, once per hand-over.
  void Start(Receiver receiver);
  // Stops listening and removes the socket while it is still ours. Done
  // before the instance lock is given up: the next instance may make its
  // own socket at once.
  void Close();

  // At most this many second starts are heard at once, the others wait in
  // the kernel's queue; one that has not sent its whole message within
  // kConnectionMilliseconds is dropped.
  static constexpr int kMaxConnections = 4;
  static constexpr int kConnectionMilliseconds = 3000;

 private:
  class Connection;

  void AcceptWaiting();
  void Deliver(const QStringList& files);

  std::string path_;
  std::string problem_;
  int fd_ = -1;
  // The socket file we made: only that one is removed at the end.
  dev_t device_ = 0;
  ino_t inode_ = 0;
  QSocketNotifier* notifier_ = nullptr;
  Receiver receiver_;
  int connections_ = 0;
};

}  // namespace lumacap
