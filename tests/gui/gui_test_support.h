#pragma once

// Shared pieces of the desktop program's tests: answering modal boxes the
// way a user would, feeding the main window's store through a real pipeline,
// and writing small capture files.

#include <fcntl.h>
#include <net/if.h>
#include <pcap/dlt.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "core/capture_time.h"
#include "core/packet_pipeline.h"
#include "gui/form_main.h"
#include "support/capture_files.h"
#include "support/datagram_builder.h"
#include "support/link_frames.h"

namespace lumacap::testing {

// Brings up lo in the network namespace the test made for itself.
inline bool BringLoopbackUp() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  ::close(fd);
  return up;
}

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton default_button = QMessageBox::NoButton;
};

// While it lives, answers every message box that becomes the modal window
// with `answer`, and keeps what each box showed.
class BoxAnswerer : public QObject {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }
  const std::vector<SeenBox>& boxes() const { return boxes_; }
  // Runs as each box is seen, before it is answered: what the window shows
  // behind it.
  std::function<void()> on_box;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    if (on_box) on_box();
    SeenBox seen;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.buttons = box->standardButtons();
    seen.default_button = box->standardButton(box->defaultButton());
    boxes_.push_back(seen);
    if (QAbstractButton* button = box->button(answer_)) {
      button->click();
    } else {
      box->reject();
    }
  }

  QMessageBox::StandardButton answer_;
  QTimer timer_;
  std::vector<SeenBox> boxes_;
};

// While it lives, closes every modal dialog that is not a message box (the
// About box) and keeps the captions it saw.
class DialogCloser : public QObject {
 public:
  DialogCloser() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible() || qobject_cast<QMessageBox*>(dialog)) return;
      titles_.push_back(dialog->windowTitle());
      dialog->reject();
    });
    timer_.start();
  }
  const QStringList& titles() const { return titles_; }

 private:
  QTimer timer_;
  QStringList titles_;
};

// Runs a real event loop until `done` holds or `timeout_ms` passed; true when
// it holds. Unlike QTRY_*, which sleeps between its looks, the loop serves
// every hand-off of a running capture as soon as it is posted.
template <typename Condition>
bool RunEventsUntil(Condition done, int timeout_ms = 20000) {
  if (done()) return true;
  QEventLoop loop;
  QTimer look;
  look.setInterval(2);
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
  look.start();
  loop.exec();
  return done();
}

// Start, then the events until its set-up (off the window's thread) has
// ended: true when the capture runs. A failure's message box, if a test
// answers it, has been shown by then.
inline bool StartCapture(TFormMain& form) {
  form.MainMenuStartClick();
  RunEventsUntil([&] { return !form.Opening(); });
  return form.ThreadSniffer != nullptr;
}

// OpenCaptureFile, then the events until the file is open (its rows are
// then being read) or its opening has failed: true when it is being read.
inline bool OpenCapture(TFormMain& form, const QString& path) {
  if (!form.OpenCaptureFile(path)) return false;
  RunEventsUntil([&] { return !form.Opening(); });
  return form.ThreadSniffer != nullptr;
}

// The payload that marks the n-th datagram of a test.
// Makes the windows made from here on take `folder`/lumacap for the
// program's path, so that a settings file beside the program is one in
// `folder`; with `config`, that is also the user's own settings folder
// (XDG_CONFIG_HOME). Every window of a test then keeps its settings in the
// test's own folders.
inline void KeepSettingsIn(const std::string& folder, const std::string& config = {}) {
  const QString program = QString::fromStdString(folder + "/lumacap");
  TFormMain::ExecutablePathForSettings = [program] { return program; };
  if (!config.empty()) qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
}

inline std::string PayloadOf(int serial) {
  char text[32];
  std::snprintf(text, sizeof text, "pkt-%07d", serial);
  return text;
}

// What the payload pane shows for that datagram.
inline QString DetailOf(int serial) {
  const std::string payload = PayloadOf(serial);
  return QStringLiteral("Data length: %1\n%2")
      .arg(payload.size())
      .arg(QString::fromLatin1(payload.data(), static_cast<qsizetype>(payload.size())));
}

inline fixtures::Bytes UdpWithSerial(int serial) {
  return fixtures::UdpIpDatagram(40000, 53, fixtures::Text(PayloadOf(serial)));
}

// Stores datagrams in the main window's store on this thread, with the
// window's own list update as the hand-off, as a capture would.
class StoreFeeder {
 public:
  explicit StoreFeeder(TFormMain& form)
      : pipeline_(*form.PacketList, form.Filters,
                  [&form](std::int32_t count) { form.UpdateListView(count); }) {}

  // Stores `count` UDP datagrams with the next serial numbers.
  void Feed(int count) {
    for (int i = 0; i < count; ++i) {
      const fixtures::Bytes datagram = UdpWithSerial(next_++);
      pipeline_.ProcessPacket(datagram.data(), datagram.size(), CaptureTimeNow());
    }
  }
  int next() const { return next_; }

 private:
  PacketPipeline pipeline_;
  int next_ = 0;
};

// The frames of an Ethernet capture holding the given IPv4 datagrams, the
// n-th stamped 1700000000 + first_second + n seconds.
inline std::vector<fixtures::FileFrame> EthernetFrames(
    const std::vector<fixtures::Bytes>& datagrams, int first_second) {
  std::vector<fixtures::FileFrame> frames;
  int second = first_second;
  for (const fixtures::Bytes& datagram : datagrams) {
    frames.push_back({fixtures::Frame(DLT_EN10MB, datagram), 1700000000 + second++, 0});
  }
  return frames;
}

// The UDP datagrams with serials first .. first + count - 1, stamped from
// second `first` on.
inline std::vector<fixtures::FileFrame> SerialFrames(int first, int count) {
  std::vector<fixtures::Bytes> datagrams;
  for (int serial = first; serial < first + count; ++serial) {
    datagrams.push_back(UdpWithSerial(serial));
  }
  return EthernetFrames(datagrams, first);
}

// Writes an Ethernet capture file holding the given IPv4 datagrams, the
// n-th stamped 1700000000 + first_second + n seconds.
inline bool WriteCaptureFile(const std::string& path, const std::vector<fixtures::Bytes>& datagrams,
                             int first_second = 0) {
  try {
    fixtures::WritePcap(path, DLT_EN10MB, 65535, EthernetFrames(datagrams, first_second));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Writes an Ethernet capture file holding the UDP datagrams with serials
// first .. first + count - 1.
inline bool WriteCaptureFile(const std::string& path, int first, int count) {
  try {
    fixtures::WritePcap(path, DLT_EN10MB, 65535, SerialFrames(first, count));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// A capture file that does not end while it is open: a named pipe holding a
// file header and the UDP datagrams with serials first .. first + count - 1.
// A capture reading it delivers them and then waits for more, like a quiet
// live capture. Its end comes only with Close(), and a capture blocked on the
// pipe finishes only then: close it before Stop, and declare it after the
// window, so that a failed test closes it before the window waits for its
// capture.
class EndlessCaptureFile {
 public:
  EndlessCaptureFile(const std::string& path, int first, int count) : path_(path) {
    const fixtures::Bytes bytes = fixtures::PcapFile(DLT_EN10MB, 65535, SerialFrames(first, count));
    // Opened for reading too, so neither open nor the reader's open blocks,
    // and the reader sees no end while we hold it. The pipe's buffer holds
    // a few datagrams at once.
    if (::mkfifo(path.c_str(), 0600) != 0) return;
    fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    ok_ = ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  ~EndlessCaptureFile() {
    Close();
    std::remove(path_.c_str());
  }
  EndlessCaptureFile(const EndlessCaptureFile&) = delete;
  EndlessCaptureFile& operator=(const EndlessCaptureFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  // The file ends here: a capture reading it finishes.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

}  // namespace lumacap::testing
