// The real helper with a capture filter on its standard input (-f): what it
// streams, what it refuses, and that nothing an unprivileged caller sends
// there can crash or hold it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "capture/capture_filter.h"
#include "helper_process.h"
#include "loopback_traffic.h"

namespace lumacap::test {
namespace {

// A descriptor reading `bytes` from their start, for the helper's standard
// input.
int InputHolding(const std::string& bytes) {
  const int fd = memfd_create("filter", MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error("memfd_create");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error("write");
    done += static_cast<std::size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

bool Printable(const std::string& line) {
  for (const char c : line) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// UDP datagrams to a port the filter refuses, sent from the moment it is
// made until it is destroyed (at most a few seconds' worth).
class RefusedTraffic {
 public:
  RefusedTraffic()
      : thread_([this] {
          for (int i = 0; i < 3000 && !stop_.load(); ++i) {
            try {
              SendUdp(47002, 5002, "refused");
            } catch (const std::exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~RefusedTraffic() {
    stop_.store(true);
    thread_.join();
  }
  RefusedTraffic(const RefusedTraffic&) = delete;
  RefusedTraffic& operator=(const RefusedTraffic&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HelperFilter, OnlyTrafficTheExpressionSelectsIsStreamed) {
  // Refused traffic flows while the capture opens, so frames that reach the
  // kernel before the filter is set would be seen too.
  RefusedTraffic refused;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The longest expression accepted: blanks up to the limit.
  std::string expression = "udp port 5001";
  expression.resize(kMaxCaptureFilter, ' ');
  const int input = InputHolding(expression);
  HelperProcess helper({.args = {"-i", "lo", "-f"}, .stdin_fd = input});
  close(input);
  ASSERT_TRUE(helper.WaitForErr("opened lo\n")) << helper.Err();
  {
    KillAfter limit(helper.Pid(), 20.0);
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    std::FILE* stream = fdopen(helper.TakeOut(), "rb");
    ASSERT_NE(stream, nullptr);
    pcap_t* reader = pcap_fopen_offline(stream, errbuf);
    ASSERT_NE(reader, nullptr) << errbuf;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    SendUdp(47001, 5001, "selected");
    int refused_frames = 0;
    bool selected = false;
    for (int frames = 0; frames < 10000 && !selected; ++frames) {
      pcap_pkthdr* header = nullptr;
      const u_char* data = nullptr;
      if (pcap_next_ex(reader, &header, &data) != 1) break;
      const std::string_view frame(reinterpret_cast<const char*>(data), header->caplen);
      if (frame.find("refused") != std::string_view::npos) ++refused_frames;
      selected = frame.find("selected") != std::string_view::npos;
    }
    EXPECT_TRUE(selected) << helper.Err();
    EXPECT_EQ(refused_frames, 0);
    pcap_close(reader);
  }
  helper.Signal(SIGTERM);
  EXPECT_EQ(helper.Finish(), 0) << helper.Err();
}

TEST(HelperFilter, AnExpressionThatDoesNotCompileIsOneErrorLineBeforeAnyOpened) {
  const std::string syntax = "error -1 pcap_compile() ERROR: can't parse filter expression: ";
  std::string too_long = "udp port 5001";
  too_long.resize(kMaxCaptureFilter + 1, ' ');
  const struct {
    std::string expression;
    std::string line;  // the whole line, or its start when it ends in ": "
  } cases[] = {
      {"udp port", syntax + "syntax error"},
      // It cannot close the parenthesis around it and let other frames in.
      {"tcp) or (arp", syntax + "syntax error"},
      {"udp port 99999", "error -1 pcap_compile() ERROR: illegal port number 99999 > 65535"},
      // Combined with the program's own filter, nothing could pass.
      {"arp", "error -1 pcap_compile() ERROR: expression rejects all packets"},
      {too_long, "error -1 pcap_compile() ERROR: the capture filter is longer than 1048576 bytes"},
      {std::string("udp\0 or arp", 11),
       "error -1 pcap_compile() ERROR: the capture filter contains a NUL byte"},
      {"udp\x1b[2J\x01\x7f\xff\n", syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.expression.substr(0, 40)));
    const int input = InputHolding(c.expression);
    HelperProcess helper({.args = {"-i", "lo", "-f"}, .stdin_fd = input});
    close(input);
    EXPECT_EQ(helper.Finish(), 1);
    EXPECT_EQ(helper.Out(), "");
    ASSERT_EQ(helper.ErrLines().size(), 1u) << helper.Err();
    const std::string line = helper.ErrLines().front();
    if (c.line.ends_with(": ")) {
      EXPECT_EQ(line.rfind(c.line, 0), 0u) << line;
    } else {
      EXPECT_EQ(line, c.line);
    }
    EXPECT_TRUE(Printable(line)) << line;
  }
}

// The capability sets of /proc/PID/status are all zero once the helper gave
// up its privileges, the step before it reads the expression.
bool PrivilegesGone(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapPrm:", 0) == 0) return line.find_first_not_of("0\t ", 7) == line.npos;
  }
  return false;
}

TEST(HelperFilter, AStopEndsAWaitForAnExpressionThatNeverEnds) {
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  HelperProcess helper({.args = {"-i", "lo", "-f"}, .stdin_fd = input[0]});
  close(input[0]);
  // Some of an expression, and the write end kept open: no end in sight.
  ASSERT_EQ(write(input[1], "udp ", 4), 4);
  EXPECT_TRUE(WaitFor([&] { return PrivilegesGone(helper.Pid()); }, 10.0));
  helper.Signal(SIGTERM);
  EXPECT_EQ(helper.Finish(), 0) << helper.Err();
  EXPECT_EQ(helper.Err(), "");
  close(input[1]);
}

}  // namespace
}  // namespace lumacap::test
