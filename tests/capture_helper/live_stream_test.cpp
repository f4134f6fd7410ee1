// The real helper capturing on the loopback interface of the test's own
// network namespace: what it streams, and what it holds while it does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "helper_process.h"
#include "loopback_traffic.h"

namespace lumacap::test {
namespace {

// The Cap* and NoNewPrivs fields of /proc/PID/status.
std::map<std::string, std::string> PrivilegeFields(const std::string& pid) {
  std::map<std::string, std::string> fields;
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    if (name.rfind("Cap", 0) != 0 && name != "NoNewPrivs") continue;
    std::istringstream value(line.substr(colon + 1));
    value >> fields[name];
  }
  return fields;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads frames from the stream until one holds `payload`; false at the
// stream's end (the helper ended, or KillAfter ended it).
bool FindFrame(pcap_t* reader, std::string_view payload, timeval& when) {
  for (int frames = 0; frames < 10000; ++frames) {
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    if (pcap_next_ex(reader, &header, &data) != 1) return false;
    const std::string_view frame(reinterpret_cast<const char*>(data), header->caplen);
    if (frame.find(payload) != std::string_view::npos) {
      when = header->ts;
      return true;
    }
  }
  return false;
}

TEST(HelperCapture, DatagramsReachTheParentAsAPcapStream) {
  HelperProcess helper({.args = {"-i", "lo"}});
  ASSERT_TRUE(helper.WaitForErr("opened lo\n")) << helper.Err();
  {
    // Every read below is bounded: the helper is killed if the stream
    // stalls, which ends the stream.
    KillAfter limit(helper.Pid(), 20.0);
    char errbuf[PCAP_ERRBUF_SIZE] = {};
    std::FILE* stream = fdopen(helper.TakeOut(), "rb");
    ASSERT_NE(stream, nullptr);
    pcap_t* reader = pcap_fopen_offline(stream, errbuf);
    ASSERT_NE(reader, nullptr) << errbuf;
    EXPECT_EQ(pcap_datalink(reader), DLT_EN10MB);
    EXPECT_EQ(pcap_snapshot(reader), 8192 + 64);

    const std::time_t started = std::time(nullptr);
    for (int i = 0; i < 3; ++i) {
      const std::string payload = "helper datagram " + std::to_string(i);
      SendUdp(static_cast<std::uint16_t>(47000 + i), 47100, payload);
      timeval when{};
      EXPECT_TRUE(FindFrame(reader, payload, when)) << payload << "\n" << helper.Err();
      // The kernel's time of reception.
      EXPECT_GE(when.tv_sec, started - 1);
      EXPECT_LE(when.tv_sec, std::time(nullptr) + 1);
    }
    pcap_close(reader);
  }
  helper.Signal(SIGTERM);
  EXPECT_EQ(helper.Finish(), 0) << helper.Err();
}

TEST(HelperCapture, NothingOfTheStartersPrivilegeEnvironmentOrDescriptorsRemains) {
  // We run as root with every capability: the helper starts with them all.
  ASSERT_NE(PrivilegeFields("self")["CapEff"], "0000000000000000");
  int inherited[2];
  ASSERT_EQ(pipe2(inherited, O_CLOEXEC), 0);
  HelperProcess helper({.args = {"-i", "lo"},
                        .environment = {"LUMACAP_SECRET=do not keep", "TZ=UTC"},
                        .close_stdin = true,
                        .inherited_fd = inherited[1]});
  close(inherited[1]);
  ASSERT_TRUE(helper.WaitForErr("opened lo\n")) << helper.Err();
  const std::string pid = std::to_string(helper.Pid());

  std::map<std::string, std::string> fields = PrivilegeFields(pid);
  for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb", "CapBnd"}) {
    EXPECT_EQ(fields[set], "0000000000000000") << set;
  }
  EXPECT_EQ(fields["NoNewPrivs"], "1");

  // No variable is left, not even in the memory /proc shows.
  const std::string environment = ReadFile("/proc/" + pid + "/environ");
  EXPECT_EQ(environment.find_first_not_of('\0'), std::string::npos) << environment;

  // The inherited descriptor was closed (its pipe reports its end), and the
  // closed standard input is /dev/null, not a descriptor of the capture.
  pollfd end{inherited[0], POLLIN, 0};
  EXPECT_EQ(poll(&end, 1, 10000), 1);
  char byte;
  EXPECT_EQ(read(inherited[0], &byte, 1), 0);
  close(inherited[0]);
  char target[PATH_MAX] = {};
  ASSERT_GT(readlink(("/proc/" + pid + "/fd/0").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "/dev/null");

  helper.Signal(SIGTERM);
  EXPECT_EQ(helper.Finish(), 0) << helper.Err();
}

}  // namespace
}  // namespace lumacap::test
