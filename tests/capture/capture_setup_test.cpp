// The set-up of a live capture: failures name their step and the system's
// reason and start no thread; the default interface rule.
#include <grp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/capture_source.h"
#include "capture/host_interfaces.h"
#include "capture/thread_sniffer.h"

namespace lumacap {
namespace {

std::size_t ThreadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// Runs fn in a forked child and returns the text it wrote to the pipe.
template <class Fn>
std::string InChild(Fn fn) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    const std::string text = fn();
    if (write(pipe_fds[1], text.data(), text.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[1024];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

std::string SetUpResult(const std::string& interface) {
  PacketList list;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{interface, ""});
  return std::to_string(sniffer.ErrorCode) + "|" + sniffer.ErrorText;
}

TEST(CaptureSetUp, AnInterfaceThatDoesNotExistFailsAndStartsNoThread) {
  PacketList list;
  // The first helper ever started brings the one thread that starts them
  // all; it is the process's, not the capture's.
  EXPECT_NE(TThreadSniffer(true, list, CaptureSourceOptions{"nosuch0", ""}).ErrorCode, 0);
  const std::size_t threads_before = ThreadCount();
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{"nosuch0", ""});
  EXPECT_EQ(sniffer.ErrorCode, ENODEV);
  EXPECT_EQ(sniffer.ErrorText, "lumacap-capture ERROR: no such interface: nosuch0");
  sniffer.Resume();
  EXPECT_EQ(ThreadCount(), threads_before);
  sniffer.Terminate();
  sniffer.WaitFor();
  EXPECT_FALSE(sniffer.Finished());
  EXPECT_EQ(list.Count(), 0);
}

TEST(CaptureSetUp, WithoutThePrivilegeToCaptureTheReasonAndWhatToDoAreReported) {
  // Giving up root drops every capability, CAP_NET_RAW among them.
  const std::string result = InChild([] {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) {
      return std::string("cannot drop root");
    }
    return SetUpResult("lo") + "\x1e" + SetUpResult("");
  });
  const std::size_t split = result.find('\x1e');
  ASSERT_NE(split, std::string::npos) << result;
  for (const std::string& line : {result.substr(0, split), result.substr(split + 1)}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line.rfind("1|pcap_activate() ERROR: ", 0), 0u);
    EXPECT_NE(line.find("Operation not permitted"), std::string::npos);
    // The last line says what to do about it.
    EXPECT_NE(line.find("\nCapturing needs membership of the group lumacap (sudo usermod -aG "
                        "lumacap nobody, then log in again), or run as root."),
              std::string::npos);
  }
}

HostAddress At(const char* interface, bool up, bool loopback, const char* address = "") {
  return {interface, up, loopback, address};
}

TEST(CaptureSetUp, DefaultInterfaceHoldsTheLastIPv4AddressOfAnInterfaceThatIsUp) {
  struct Case {
    const char* name;
    std::vector<HostAddress> addresses;
    std::optional<std::string> chosen;
  };
  const Case cases[] = {
      {"nothing", {}, std::nullopt},
      {"loopback alone", {At("lo", true, true)}, "lo"},
      {"loopback down", {At("lo", false, true)}, std::nullopt},
      {"the last one",
       {At("lo", true, true), At("eth0", true, false), At("wlan0", true, false)},
       "wlan0"},
      {"loopback only without another", {At("eth0", true, false), At("lo", true, true)}, "eth0"},
      {"down ones are passed over",
       {At("eth0", true, false), At("eth1", false, false), At("lo", true, true)},
       "eth0"},
      {"two addresses on one interface",
       {At("eth0", true, false), At("eth0", true, false)},
       "eth0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ChooseDefaultInterface(c.addresses), c.chosen);
  }
}

TEST(CaptureSetUp, TheInterfaceMenuListsEachInterfaceThatIsUpOnceWithItsAddresses) {
  // The automatic rule above takes eth0 here (it holds the last address);
  // the menu lists interfaces in the order of their first address.
  const std::vector<HostAddress> addresses = {
      At("eth0", true, false, "192.0.2.1"), At("eth1", false, false, "198.51.100.1"),
      At("lo", true, true, "127.0.0.1"), At("eth0", true, false, "192.0.2.2")};
  const std::vector<CaptureInterface> menu = CaptureInterfacesOf(addresses);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].name, "eth0");
  EXPECT_EQ(menu[0].addresses, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_FALSE(menu[0].loopback);
  EXPECT_EQ(menu[1].name, "lo");
  EXPECT_TRUE(menu[1].loopback);
  EXPECT_EQ(ChooseDefaultInterface(addresses), "eth0");

  // This namespace holds only the loopback interface, up.
  int error = -1;
  const std::vector<HostAddress> host = ListHostAddresses(error);
  EXPECT_EQ(error, 0);
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].interface, "lo");
  EXPECT_EQ(host[0].address, "127.0.0.1");
  EXPECT_TRUE(host[0].up && host[0].loopback);
  const std::vector<CaptureInterface> listed = ListCaptureInterfaces();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "lo");
}

TEST(CaptureSetUp, WithoutANamedInterfaceTheDefaultOneIsOpened) {
  // Our namespace holds only the loopback interface.
  PacketList list;
  TThreadSniffer sniffer(true, list);
  EXPECT_EQ(sniffer.ErrorCode, 0) << sniffer.ErrorText;
  EXPECT_EQ(sniffer.SourceName(), "lo");

  // In a namespace with two more interfaces, the address listed last (the
  // interface with the higher index) wins, unless its interface is down.
  const std::string result = InChild([] {
    if (unshare(CLONE_NEWNET) != 0) return std::string("skip: unshare");
    const char* setup =
        "ip link set lo up && ip link add va type veth peer name vb && "
        "ip addr add 203.0.113.1/24 dev va && ip addr add 198.51.100.1/24 dev vb && "
        "ip link set va up && ip link set vb up";
    if (std::system(setup) != 0) return std::string("skip: no veth interfaces");
    const bool vb_last = if_nametoindex("vb") > if_nametoindex("va");
    const std::string last = vb_last ? "vb" : "va", other = vb_last ? "va" : "vb";
    std::string chosen;
    {
      PacketList list;
      TThreadSniffer both(true, list);
      chosen = both.SourceName() + "|" + both.ErrorText;
    }
    if (std::system(("ip link set " + last + " down").c_str()) != 0) return std::string("skip: ip");
    PacketList list;
    TThreadSniffer one(true, list);
    return "last " + last + ": " + chosen + ", then " + other + ": " + one.SourceName() + "|" +
           one.ErrorText;
  });
  if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result;
  const bool vb_last = result.rfind("last vb", 0) == 0;
  EXPECT_EQ(result, vb_last ? "last vb: vb|, then va: va|" : "last va: va|, then vb: vb|");
}

}  // namespace
}  // namespace lumacap
