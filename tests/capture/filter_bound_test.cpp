// Capture filters that would cost libpcap's compiler minutes or gigabytes,
// and a host name whose name server never answers: each gets its answer (it
// compiles, or is refused saying why) from the dialog's check, from opening a
// file and through the capture helper, and no compile process is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pcap/dlt.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_filter.h"
#include "capture/thread_sniffer.h"
#include "support/capture_files.h"
#include "support/link_frames.h"
#include "support/temp_folder.h"

// The compile's child runs out of memory on purpose here: under a sanitizer
// that is a failed malloc, as without one, rather than a report and an abort.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
extern "C" const char* __tsan_default_options() { return "allocator_may_return_null=1"; }

namespace lumacap {
namespace {

using namespace fixtures;

std::string HostTerms(int count) {
  std::string expression;
  for (int i = 0; i < count; ++i) {
    if (i > 0) expression += " or ";
    expression += "host 10.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
  }
  return expression;
}

std::string Repeated(const std::string& term, int count) {
  std::string expression = term;
  for (int i = 1; i < count; ++i) expression += " or " + term;
  return expression;
}

// Minutes to optimise for Ethernet, and gigabytes.
const struct {
  const char* name;
  std::string expression;
} kHeavy[] = {
    {"1000 host terms", HostTerms(1000)},
    {"tcp or tcp ... 10000 times", Repeated("tcp", 10000)},
};

// Compiled, or refused for the bound it ran into.
bool AnsweredWithinBounds(const std::string& message) {
  return message.empty() || message == CaptureFilterTooComplexText() ||
         message == CaptureFilterTooSlowText();
}

// No child of ours is left, running or a zombie.
bool NoChildLeft() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
}

TEST(FilterBound, TheDialogsCheckAnswersEveryExpression) {
  for (const auto& c : kHeavy) {
    SCOPED_TRACE(c.name);
    const std::string message = CaptureFilterError(c.expression);
    EXPECT_TRUE(AnsweredWithinBounds(message)) << message;
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST(FilterBound, AFileOpenedWithTheFilterGetsItsAnswer) {
  const std::string path = TempPath("bound.pcap");
  WritePcap(path, DLT_EN10MB, 65535, {{Frame(DLT_EN10MB, UdpIpDatagram(4000, 5001))}});
  for (const auto& c : kHeavy) {
    SCOPED_TRACE(c.name);
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"", path, c.expression});
    if (sniffer.ErrorCode != 0) {
      const std::string prefix = "pcap_compile() ERROR: ";
      ASSERT_EQ(sniffer.ErrorText.rfind(prefix, 0), 0u) << sniffer.ErrorText;
      const std::string message = sniffer.ErrorText.substr(prefix.size());
      EXPECT_FALSE(message.empty());
      EXPECT_TRUE(AnsweredWithinBounds(message)) << message;
    }
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST(FilterBound, ALiveCaptureSaysWhyTheHelperRefusedTheFilter) {
  for (const auto& c : kHeavy) {
    SCOPED_TRACE(c.name);
    PacketList list;
    TThreadSniffer sniffer(true, list, CaptureSourceOptions{"lo", "", c.expression});
    if (sniffer.ErrorCode == 0) continue;
    // The helper's own words, not the program giving up on a silent helper.
    const std::string prefix = "pcap_compile() ERROR: ";
    ASSERT_EQ(sniffer.ErrorText.rfind(prefix, 0), 0u) << sniffer.ErrorText;
    const std::string message = sniffer.ErrorText.substr(prefix.size());
    EXPECT_FALSE(message.empty());
    EXPECT_TRUE(AnsweredWithinBounds(message)) << message;
  }
}

TEST(FilterBound, ACancelledCompileEndsAtOnceAndLeavesNoChild) {
  const int cancel = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(cancel, 0);
  std::thread canceller([cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(cancel, &one, sizeof one), 8);
  });
  pcap_t* handle = pcap_open_dead(DLT_EN10MB, 65535);
  ASSERT_NE(handle, nullptr);
  bpf_program program{};
  std::string message;
  // Far past its time bound if it were not cancelled.
  const CompileStatus status =
      CompileCaptureFilter(handle, kHeavy[0].expression, true, program, message, cancel);
  canceller.join();
  EXPECT_EQ(status, CompileStatus::Cancelled);
  EXPECT_EQ(message, "compiling the capture filter was cancelled");
  EXPECT_EQ(program.bf_insns, nullptr);
  EXPECT_TRUE(NoChildLeft());

  // The descriptor stays readable: the next compile gives up before it starts.
  EXPECT_EQ(CompileCaptureFilter(handle, "udp", true, program, message, cancel),
            CompileStatus::Cancelled);
  // Without one, the same handle compiles.
  ASSERT_EQ(CompileCaptureFilter(handle, "udp", true, program, message), CompileStatus::Compiled)
      << message;
  EXPECT_GT(program.bf_len, 0u);
  pcap_freecode(&program);
  pcap_close(handle);
  ::close(cancel);
  EXPECT_TRUE(NoChildLeft());
}

// What the desktop program does when Cancel is pressed while a file opens or
// a capture starts: the set-up ends with ECANCELED, not after the compile.
TEST(FilterBound, ASetUpCancelledWhileTheFilterCompilesEndsAtOnce) {
  const std::string path = TempPath("cancelled.pcap");
  WritePcap(path, DLT_EN10MB, 65535, {{Frame(DLT_EN10MB, UdpIpDatagram(4000, 5001))}});
  for (const bool live : {false, true}) {
    SCOPED_TRACE(live ? "live" : "file");
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(cancel, 0);
    std::thread canceller([cancel] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const std::uint64_t one = 1;
      EXPECT_EQ(::write(cancel, &one, sizeof one), 8);
    });
    PacketList list;
    TThreadSniffer sniffer(
        true, list,
        CaptureSourceOptions{live ? "lo" : "", live ? "" : path, kHeavy[0].expression, cancel});
    canceller.join();
    ::close(cancel);
    EXPECT_EQ(sniffer.ErrorCode, ECANCELED) << sniffer.ErrorText;
    EXPECT_TRUE(NoChildLeft());
  }
}

// Runs `work` on a thread of its own in a mount namespace of its own, where
// /etc/resolv.conf names a server on 127.0.0.1 that never answers (a socket
// of the test, in the test's own network namespace). True when the server
// was asked.
bool WithSilentNameServer(const std::function<void()>& work, std::string& problem) {
  bool asked = false;
  std::thread thread([&] {
    // The namespace is this thread's alone, and ends with it.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      problem = std::string("mount namespace: ") + std::strerror(errno);
      return;
    }
    const std::string conf = TempPath("silent-resolv.conf");
    std::ofstream(conf) << "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      problem = std::string("bind mount: ") + std::strerror(errno);
      return;
    }
    const int server = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      problem = std::string("name server socket: ") + std::strerror(errno);
      if (server >= 0) ::close(server);
      return;
    }
    work();
    char query[512];
    asked = ::recv(server, query, sizeof query, MSG_DONTWAIT) > 0;
    ::close(server);
  });
  thread.join();
  return asked;
}

TEST(FilterBound, AHostNameThatNeverResolvesIsRefusedInTime) {
  std::string message = "not compiled";
  std::string problem;
  const bool asked = WithSilentNameServer(
      [&message] { message = CaptureFilterError("udp and host foo.example"); }, problem);
  ASSERT_EQ(problem, "");
  EXPECT_TRUE(asked);
  EXPECT_EQ(message, CaptureFilterTooSlowText());
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace lumacap
