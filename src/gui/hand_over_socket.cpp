#include "gui/hand_over_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <thread>

#include "gui/hand_over_message.h"

namespace lumacap {

namespace {

// The listener's answer once it has taken the files.
constexpr char kTaken = 'Y';

bool MakeAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // Room for the terminating NUL: a cut path would name another socket.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// The user of the program at the other end of a connected socket; false
// when the kernel cannot say.
bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         size == sizeof credentials && credentials.uid == ::geteuid();
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or the deadline has passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{fd, events, 0};
    const int rc = ::poll(&waiting, 1, static_cast<int>(left));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

}  // namespace

std::string HandOverSocketPath(const std::string& lock_path) {
  static constexpr std::string_view kLockEnding = ".lock";
  if (lock_path.empty()) return {};
  std::string path = lock_path;
  if (path.size() > kLockEnding.size() && path.ends_with(kLockEnding)) {
    path.resize(path.size() - kLockEnding.size());
  }
  return path + ".socket";
}

bool HandOverToRunningInstance(const std::string& socket_path,
                               const std::vector<std::string>& files, int timeout_milliseconds) {
  const std::string message = EncodeHandOver(files);
  sockaddr_un address{};
  if (message.empty() || !MakeAddress(socket_path, address)) return false;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_milliseconds);

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool taken = false;
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      taken = true;
      break;
    }
    if (errno == EINTR) continue;
    // A full queue: the running instance is busy for a moment. A socket
    // that is not connected yet cannot be polled for room, so look again
    // shortly.
    if (errno != EAGAIN || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The files go only to this user's own instance.
  taken = taken && PeerIsThisUser(fd);
  std::size_t sent = 0;
  while (taken && sent < message.size()) {
    const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      taken = WaitFor(fd, POLLOUT, deadline);
    } else {
      taken = false;
    }
  }
  // The answer says that the running instance has the files; without it
  // (a message it refused, a window that is closing) they would be lost.
  char answer = 0;
  while (taken) {
    const ssize_t n = ::recv(fd, &answer, 1, 0);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    taken = n < 0 && errno == EAGAIN && WaitFor(fd, POLLIN, deadline);
  }
  CloseFd(fd);
  return taken && answer == kTaken;
}

// One second start being heard: its bytes until the message is complete,
// then the answer.
class HandOverListener::Connection : public QObject {
 public:
  Connection(int fd, HandOverListener* listener)
      : QObject(listener), fd_(fd), listener_(listener), notifier_(fd, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { ReadWaiting(); });
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] { Finish(); });
    deadline_.start(kConnectionMilliseconds);
  }
  ~Connection() override {
    notifier_.setEnabled(false);
    CloseFd(fd_);
  }

 private:
  void ReadWaiting() {
    char buffer[4096];
    while (fd_ >= 0) {
      // One byte past the bound is enough to know a message is too long.
      const std::size_t room = kHandOverMaxBytes + 1 - bytes_.size();
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, room), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        Finish();  // gone, or an error, before the message was whole
        return;
      }
      bytes_.append(buffer, static_cast<std::size_t>(n));
      HandOverRead read = DecodeHandOver(bytes_);
      if (read.state == HandOverRead::State::Invalid) {
        Finish();
        return;
      }
      if (read.state == HandOverRead::State::Complete) {
        // Taken only when the second start hears so: one that has given
        // up already has told its user that nothing was opened.
        const bool answered = ::send(fd_, &kTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
        HandOverListener* listener = listener_;
        Finish();
        if (answered) {
          QStringList files;
          for (const std::string& file : read.files) {
            files.push_back(QFile::decodeName(QByteArray::fromStdString(file)));
          }
          listener->Deliver(files);
        }
        return;
      }
    }
  }

  void Finish() {
    if (fd_ < 0) return;
    notifier_.setEnabled(false);
    deadline_.stop();
    CloseFd(fd_);
    --listener_->connections_;
    if (listener_->notifier_ != nullptr) listener_->notifier_->setEnabled(true);
    deleteLater();
  }

  int fd_;
  HandOverListener* listener_;
  QSocketNotifier notifier_;
  QTimer deadline_;
  std::string bytes_;
};

HandOverListener::HandOverListener(const std::string& socket_path, QObject* parent)
    : QObject(parent), path_(socket_path) {
  sockaddr_un address{};
  if (!MakeAddress(path_, address)) {
    problem_ = path_.empty() ? "no private folder for it" : "its path is too long";
    return;
  }
  // Only where nobody else may even look: a folder of ours, closed to
  // everyone else.
  const std::string folder = path_.substr(0, path_.rfind('/') + 1);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    problem_ = "its folder is not closed to other users";
    return;
  }
  // A socket left by an instance that ended without removing it. We hold
  // the instance lock, so no live instance listens on it.
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid() || ::unlink(path_.c_str()) != 0) {
      problem_ = "something else has its name";
      return;
    }
  }
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    problem_ = std::strerror(errno);
    return;
  }
  // Linux gives the socket file the mode of the socket itself (less the
  // umask) when it is bound, so it is never open to others, not even for a
  // moment; the chmod makes sure on any other kernel.
  ::fchmod(fd_, 0600);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    problem_ = std::strerror(errno);
    CloseFd(fd_);
    return;
  }
  if (::chmod(path_.c_str(), 0600) != 0 || ::lstat(path_.c_str(), &st) != 0 ||
      ::listen(fd_, SOMAXCONN) != 0) {
    problem_ = std::strerror(errno);
    ::unlink(path_.c_str());
    CloseFd(fd_);
    return;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

HandOverListener::~HandOverListener() { Close(); }

void HandOverListener::Start(Receiver receiver) {
  receiver_ = std::move(receiver);
  if (fd_ < 0 || notifier_ != nullptr) return;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { AcceptWaiting(); });
  // Second starts that came before Start() are already queued.
  AcceptWaiting();
}

void HandOverListener::Close() {
  // A hand-over already queued is not delivered to a window that is going.
  receiver_ = nullptr;
  if (notifier_ != nullptr) {
    notifier_->setEnabled(false);
    notifier_->deleteLater();
    notifier_ = nullptr;
  }
  if (fd_ < 0) return;
  CloseFd(fd_);
  // Removed only while it is still the file we made.
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) {
    ::unlink(path_.c_str());
  }
}

void HandOverListener::AcceptWaiting() {
  while (fd_ >= 0) {
    // Others wait in the kernel's queue until one of these is done.
    if (connections_ >= kMaxConnections) {
      notifier_->setEnabled(false);
      return;
    }
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // none waiting, or out of descriptors: tried again at the next
    }
    if (!PeerIsThisUser(client)) {
      CloseFd(client);
      continue;
    }
    ++connections_;
    new Connection(client, this);
  }
}

void HandOverListener::Deliver(const QStringList& files) {
  // From the event loop, not from inside the socket's notification: the
  // receiver may show a message box.
  QMetaObject::invokeMethod(
      this,
      [this, files] {
        if (receiver_) receiver_(files);
      },
      Qt::QueuedConnection);
}

}  // namespace lumacap
