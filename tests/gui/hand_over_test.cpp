// The hand-over of a second start's files to the running instance: the
// message's bounds, and the socket that carries it, in this process.

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <climits>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "gui/hand_over_message.h"
#include "gui/hand_over_socket.h"
#include "gui_test_support.h"

using lumacap::DecodeHandOver;
using lumacap::EncodeHandOver;
using lumacap::HandOverListener;
using lumacap::HandOverRead;
using lumacap::kHandOverMaxFiles;
using lumacap::testing::RunEventsUntil;
using State = HandOverRead::State;

Q_DECLARE_METATYPE(State)

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

std::string Message(const std::vector<std::string>& fields) {
  std::string bytes = "lumacap-open-1";
  bytes += '\0';
  for (const std::string& field : fields) {
    bytes += field;
    bytes += '\0';
  }
  return bytes;
}

std::vector<std::string> Files(std::size_t count) {
  std::vector<std::string> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back("/f" + std::to_string(i));
  return files;
}

// A path of exactly `bytes` bytes.
std::string PathOf(std::size_t bytes) { return "/" + std::string(bytes - 1, 'p'); }

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

int ConnectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = Address(path);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

// Sends `bytes` as a second start would, then what came back: "Y" when the
// listener took them, empty when it closed the connection without a word.
std::string SendRaw(const std::string& path, const std::string& bytes) {
  const int fd = ConnectTo(path);
  if (fd < 0) return "no connection";
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener may stop reading a message too long
    sent += static_cast<std::size_t>(n);
  }
  char answer[8];
  const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
  const bool timed_out = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  ::close(fd);
  // Closed, also with bytes it did not read (a reset): no answer.
  if (n <= 0) return timed_out ? "no answer in time" : "";
  return std::string(answer, static_cast<std::size_t>(n));
}

// Runs `work` on a thread of its own while this thread serves the
// listener, and gives its result.
template <typename Work>
auto OffThread(Work work) {
  auto result = std::async(std::launch::async, work);
  RunEventsUntil(
      [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return result.get();
}

}  // namespace

class HandOverTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir folder_;
  std::vector<QStringList> received_;

  std::string SocketPath() const { return folder_.filePath("Lumacap.socket").toStdString(); }

  void Listen(HandOverListener& listener) {
    QVERIFY2(listener.Listening(), listener.Problem().c_str());
    listener.Start([this](const QStringList& files) { received_.push_back(files); });
  }

 private slots:
  void initTestCase() {
    QVERIFY(folder_.isValid());
    QCOMPARE(::chmod(folder_.path().toLocal8Bit().constData(), 0700), 0);
  }
  void init() { received_.clear(); }

  void socketIsBesideTheLock() {
    QCOMPARE(lumacap::HandOverSocketPath("/run/user/1000/Lumacap.lock"),
             std::string("/run/user/1000/Lumacap.socket"));
    QCOMPARE(lumacap::HandOverSocketPath(""), std::string());
  }

  void decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("files");
    const auto row = [](const char* name, const std::string& bytes, State state, int files = 0) {
      QTest::newRow(name) << QByteArray::fromStdString(bytes) << state << files;
    };
    const std::size_t longest = lumacap::kHandOverMaxPathBytes - 1;  // and its NUL
    row("one file", Message({"/tmp/a b.pcap", ""}), State::Complete, 1);
    row("the most files", Message([] {
          auto files = Files(kHandOverMaxFiles);
          files.push_back("");
          return files;
        }()),
        State::Complete, int(kHandOverMaxFiles));
    row("the longest path", Message({PathOf(longest), ""}), State::Complete, 1);

    row("nothing yet", "", State::Incomplete);
    row("part of the version", "lumacap-op", State::Incomplete);
    row("the version", Message({}), State::Incomplete);
    row("part of a path", Message({}) + "/tmp/a", State::Incomplete);
    row("no end yet", Message({"/a.pcap"}), State::Incomplete);

    row("another program's bytes", "GET / HTTP/1.0\r\n\r\n", State::Invalid);
    row("another version", "lumacap-open-2" + Message({"/a", ""}).substr(14), State::Invalid);
    row("no files", Message({""}), State::Invalid);
    row("a relative path", Message({"a.pcap", ""}), State::Invalid);
    row("a relative path arriving", Message({}) + "a.pc", State::Invalid);
    row("bytes after the end", Message({"/a", ""}) + "x", State::Invalid);
    row("too many files", Message(Files(kHandOverMaxFiles + 1)), State::Invalid);
    row("one file too many arriving", Message(Files(kHandOverMaxFiles)) + "/f", State::Invalid);
    row("a path too long", Message({PathOf(longest + 1), ""}), State::Invalid);
    row("a path too long arriving", Message({}) + PathOf(longest + 1), State::Invalid);
  }

  void decode() {
    QFETCH(QByteArray, bytes);
    QFETCH(State, state);
    QFETCH(int, files);
    const HandOverRead read = DecodeHandOver(std::string_view(bytes.constData(), bytes.size()));
    QCOMPARE(read.state, state);
    QCOMPARE(int(read.files.size()), files);
  }

  void encode() {
    const std::vector<std::string> files = {"/tmp/a b.pcap", "/tmp/\xff\xfe.pcapng"};
    const HandOverRead read = DecodeHandOver(EncodeHandOver(files));
    QCOMPARE(read.state, State::Complete);
    QVERIFY(read.files == files);
    // What the receiver would refuse is never sent.
    for (const std::vector<std::string>& refused : {std::vector<std::string>{},
                                                    {"a.pcap"},
                                                    {""},
                                                    {std::string("/a\0b", 4)},
                                                    {PathOf(lumacap::kHandOverMaxPathBytes)},
                                                    Files(kHandOverMaxFiles + 1)}) {
      QCOMPARE(EncodeHandOver(refused), std::string());
    }
  }

  // The socket is this user's alone, and made only where nobody else can
  // reach it; one left by an instance that crashed is replaced.
  void socketIsPrivate() {
    const std::string path = SocketPath();
    {
      // Left behind: bound, never removed, nobody listening.
      const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const sockaddr_un address = Address(path);
      QCOMPARE(::bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(stale);
      QVERIFY(!lumacap::HandOverToRunningInstance(path, {"/a.pcap"}));
    }
    {
      HandOverListener listener(path);
      QVERIFY2(listener.Listening(), listener.Problem().c_str());
      struct stat st {};
      QCOMPARE(::lstat(path.c_str(), &st), 0);
      QVERIFY(S_ISSOCK(st.st_mode));
      QCOMPARE(st.st_mode & 07777, 0600u);
      QCOMPARE(st.st_uid, ::geteuid());
    }
    QVERIFY(!QFileInfo::exists(QString::fromStdString(path)));  // removed at the end

    // A folder others may enter: no socket at all.
    const QByteArray folder = folder_.path().toLocal8Bit();
    QCOMPARE(::chmod(folder.constData(), 0755), 0);
    {
      HandOverListener listener(path);
      QVERIFY(!listener.Listening());
      QVERIFY(!listener.Problem().empty());
      QVERIFY(!QFileInfo::exists(QString::fromStdString(path)));
    }
    QCOMPARE(::chmod(folder.constData(), 0700), 0);

    // Something that is no socket under its name is left alone.
    QVERIFY(QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly));
    {
      HandOverListener listener(path);
      QVERIFY(!listener.Listening());
    }
    QVERIFY(QFileInfo(QString::fromStdString(path)).isFile());
    QVERIFY(QFile::remove(QString::fromStdString(path)));
  }

  void filesAreHandedOver() {
    const std::string path = SocketPath();
    HandOverListener listener(path);
    // A second start that comes before the window is up waits in the queue.
    auto early = std::async(std::launch::async, [&] {
      return lumacap::HandOverToRunningInstance(path, {"/tmp/a b.pcap", "/tmp/b.pcap"});
    });
    QTest::qWait(200);
    QCOMPARE(early.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    Listen(listener);
    QVERIFY(RunEventsUntil(
        [&] { return early.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    QVERIFY(early.get());
    QVERIFY(RunEventsUntil([&] { return !received_.empty(); }));
    QCOMPARE(received_.size(), std::size_t{1});
    QCOMPARE(received_[0], (QStringList{"/tmp/a b.pcap", "/tmp/b.pcap"}));

    // Once it is closed, a second start hears nobody and says so at once.
    listener.Close();
    QVERIFY(!lumacap::HandOverToRunningInstance(path, {"/a.pcap"}));
  }

  // Bytes that are no message are dropped unanswered, and the listener
  // goes on taking real hand-overs.
  void whatIsNoMessageIsIgnored() {
    const std::string path = SocketPath();
    HandOverListener listener(path);
    Listen(listener);
    for (const std::string& bytes :
         {std::string("GET / HTTP/1.0\r\n\r\n"), Message({"relative.pcap", ""}),
          Message({"/a", ""}) + "more", Message(Files(kHandOverMaxFiles + 1)) + '\0',
          Message({}) + "/" + std::string(4 * PATH_MAX, 'p')}) {
      QCOMPARE(OffThread([&] { return SendRaw(path, bytes); }), std::string());
    }
    QVERIFY(received_.empty());
    QCOMPARE(OffThread([&] { return SendRaw(path, Message({"/a.pcap", ""})); }), std::string("Y"));
    QVERIFY(RunEventsUntil([&] { return received_.size() == 1; }));
    QCOMPARE(received_[0], QStringList{"/a.pcap"});
  }

  // Peers that send nothing are dropped in time and never keep a second
  // start out for good.
  void silentPeersAreDropped() {
    const std::string path = SocketPath();
    HandOverListener listener(path);
    Listen(listener);
    std::vector<int> silent;
    for (int i = 0; i < HandOverListener::kMaxConnections; ++i) {
      silent.push_back(ConnectTo(path));
      QVERIFY(silent.back() >= 0);
    }
    QVERIFY(OffThread([&] { return lumacap::HandOverToRunningInstance(path, {"/a.pcap"}); }));
    QVERIFY(RunEventsUntil([&] { return received_.size() == 1; }));
    for (int fd : silent) {
      char byte = 0;
      QCOMPARE(::recv(fd, &byte, 1, MSG_DONTWAIT), ssize_t{0});  // closed unanswered
      ::close(fd);
    }
  }

  // Even where another user could reach the socket, their programs cannot
  // hand files over.
  void anotherUsersProgramIsRefused() {
    if (::geteuid() != 0) QSKIP("needs root to act as another user");
    const std::string path = SocketPath();
    HandOverListener listener(path);
    Listen(listener);
    const QByteArray folder = folder_.path().toLocal8Bit();
    QCOMPARE(::chmod(folder.constData(), 0711), 0);
    QCOMPARE(::chmod(path.c_str(), 0666), 0);

    // Prepared before the fork: the child only makes system calls.
    const std::string message = Message({"/a.pcap", ""});
    const sockaddr_un address = Address(path);
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) {
        ::_exit(3);
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(2);
      }
      ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      char answer = 0;
      ::_exit(::recv(fd, &answer, 1, 0) == 1 ? 0 : 1);
    }
    QVERIFY(child > 0);
    int status = -1;
    bool ended = false;  // waitpid answers only once
    QVERIFY(RunEventsUntil(
        [&] { return ended = ended || ::waitpid(child, &status, WNOHANG) == child; }));
    QCOMPARE(::chmod(folder.constData(), 0700), 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 1);  // connected, and dropped without an answer
    QTest::qWait(50);
    QVERIFY(received_.empty());
  }
};

QTEST_MAIN(HandOverTest)
#include "hand_over_test.moc"
