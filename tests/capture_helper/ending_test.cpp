// How the real helper ends: cleanly (status 0, what it captured flushed, a
// last "dropped" line) when told to, when its reader goes and when its
// parent dies; with "failed" when its interface goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper_process.h"
#include "loopback_traffic.h"

namespace lumacap::test {
namespace {

// "dropped N" last, and no "error" or "failed" line anywhere.
void ExpectCleanEnd(const HelperProcess& helper) {
  const std::vector<std::string> lines = helper.ErrLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("dropped ", 0), 0u) << helper.Err();
  for (const std::string& line : lines) {
    EXPECT_NE(line.rfind("error", 0), 0u) << line;
    EXPECT_NE(line.rfind("failed", 0), 0u) << line;
  }
}

// Whether a pcap stream holds a frame with `payload`.
bool StreamHolds(const std::string& stream, const std::string& payload) {
  std::FILE* file = fmemopen(const_cast<char*>(stream.data()), stream.size(), "rb");
  if (file == nullptr) return false;
  char errbuf[PCAP_ERRBUF_SIZE];
  pcap_t* reader = pcap_fopen_offline(file, errbuf);
  if (reader == nullptr) {
    std::fclose(file);
    return false;
  }
  bool found = false;
  pcap_pkthdr* header = nullptr;
  const u_char* data = nullptr;
  while (!found && pcap_next_ex(reader, &header, &data) == 1) {
    const std::string_view frame(reinterpret_cast<const char*>(data), header->caplen);
    found = frame.find(payload) != std::string_view::npos;
  }
  pcap_close(reader);
  return found;
}

TEST(HelperEnd, AStopSignalEndsItCleanlyAndATerminalsSignalFlushesEverything) {
  // Each signal on another way of naming the interface: the automatic
  // choice (lo, in our namespace), libpcap's "any", and lo by name.
  const struct {
    int signal_number;
    std::vector<std::string> args;
    const char* opened;
    bool drains;  // SIGTERM is the program's Stop: what follows is not read
  } cases[] = {
      {SIGTERM, {}, "opened lo\n", false},
      {SIGINT, {"-i", "any"}, "opened any\n", true},
      {SIGHUP, {"-i", "lo"}, "opened lo\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened);
    HelperProcess helper({.args = c.args});
    ASSERT_TRUE(helper.WaitForErr(c.opened)) << helper.Err();
    // Sent just before the signal: still in the kernel's buffer when it comes.
    const std::string payload = "before signal " + std::to_string(c.signal_number);
    SendUdp(47200, 47201, payload);
    helper.Signal(c.signal_number);
    EXPECT_EQ(helper.Finish(), 0) << helper.Err();
    ExpectCleanEnd(helper);
    if (c.drains) {
      EXPECT_TRUE(StreamHolds(helper.Out(), payload));
    }
  }
}

TEST(HelperEnd, AReaderThatClosesTheStreamEndsItQuietly) {
  HelperProcess helper({.args = {"-i", "lo"}});
  ASSERT_TRUE(helper.WaitForErr("opened lo\n")) << helper.Err();
  helper.CloseOut();
  // Its next write finds the pipe closed.
  for (int i = 0; i < 100 && !helper.Ended(); ++i) {
    SendUdp(47300, 47301, "nobody reads this");
    WaitFor([&] { return helper.Ended(); }, 0.2);
  }
  EXPECT_EQ(helper.Finish(), 0) << helper.Err();
  ExpectCleanEnd(helper);
}

// Started with a capability, the helper finds a closed standard descriptor
// replaced by the C library with /dev/null opened the wrong way: for reading
// on 1 and 2, for writing on 0. It still reads and streams (into /dev/null)
// and ends as it should.
TEST(HelperEnd, StandardDescriptorsOpenTheWrongWayStillServeTheirDirection) {
  const int read_only = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int write_only = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  ASSERT_GE(write_only, 0);
  const struct {
    const char* what;
    HelperStart start;
  } cases[] = {
      {"standard output open for reading", {.args = {"-i", "lo"}, .stdout_fd = read_only}},
      {"standard input open for writing, with -f",
       {.args = {"-i", "lo", "-f"}, .stdin_fd = write_only}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HelperProcess helper(c.start);
    ASSERT_TRUE(helper.WaitForErr("opened lo\n")) << helper.Err();
    for (int i = 0; i < 3; ++i) SendUdp(47400, 47401, "into the void");
    helper.Signal(SIGINT);
    EXPECT_EQ(helper.Finish(), 0) << helper.Err();
    ExpectCleanEnd(helper);
  }
  close(read_only);
  close(write_only);
}

TEST(HelperEnd, TheParentsDeathEndsIt) {
  // The helper's parent goes; we take its place, so we can tell when the
  // helper ends and how.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0);
  {
    HelperProcess helper({.args = {"-i", "lo"}, .own_parent = true});
    ASSERT_TRUE(helper.WaitForErr("opened lo\n")) << helper.Err();
    helper.KillParent();
    EXPECT_EQ(helper.Finish(), 0) << helper.Err();
    ExpectCleanEnd(helper);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
}

TEST(HelperEnd, AnInterfaceThatDisappearsEndsItWithFailed) {
  if (std::system("ip link add lchelper0 type veth peer name lchelper1 2>/dev/null && "
                  "ip link set lchelper0 up && ip link set lchelper1 up") != 0) {
    std::system("ip link del lchelper0 2>/dev/null");
    GTEST_SKIP() << "no veth interfaces here";
  }
  HelperProcess helper({.args = {"-i", "lchelper0"}});
  const bool opened = helper.WaitForErr("opened lchelper0\n");
  ASSERT_EQ(std::system("ip link del lchelper0"), 0);
  ASSERT_TRUE(opened) << helper.Err();
  EXPECT_EQ(helper.Finish(), 1) << helper.Err();
  const std::vector<std::string> lines = helper.ErrLines();
  ASSERT_GE(lines.size(), 3u) << helper.Err();
  EXPECT_EQ(lines[lines.size() - 2].rfind("dropped ", 0), 0u) << helper.Err();
  EXPECT_EQ(lines.back().rfind("failed pcap_dispatch() ERROR: ", 0), 0u) << helper.Err();
}

}  // namespace
}  // namespace lumacap::test
