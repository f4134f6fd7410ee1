// The whole look-up, flow to text, on real processes: this one, forked
// children with names of their own, and a child that has dropped root.
#include "sockets/owner_lookup.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "forked_child.h"
#include "loopback_sockets.h"

namespace lumacap::sockets {
namespace {

using namespace std::chrono_literals;
using test::Fd;
using test::Key;

// A remote end none of these sockets is connected to; the look-ups below still expect the owner of
// the local port.
constexpr std::uint16_t kNoPort = 9;

// A clock that moves a second on each reading, so that every miss rescans
// /proc: the processes here change within a few milliseconds.
ProcessMap::Clock EverRescanning() {
  // The time sits in shared storage, so every copy of the returned clock advances the same
  // reading.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>();
  // Each call adds one second and returns the result: the first gives one second past the default
  // time point, the second two.
  return [now] { return *now += 1s; };
}

std::string OwnComm() {
  // The kernel's name for this process, the text the look-up reports as name; getline drops the
  // newline comm ends with.
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

FlowKey UdpKey(const Fd& socket) {
  return Key(kUdp, "127.0.0.1", test::PortOf(socket), "127.0.0.1", kNoPort);
}

TEST(OwnerLookup, NamesThisProcess) {
  const Fd udp = test::Bound(SOCK_DGRAM, "127.0.0.1");
  const Fd listener = test::Listening("127.0.0.1");
  OwnerLookup lookup("/proc", EverRescanning());
  ASSERT_EQ(lookup.error(), 0);
  const std::optional<SocketOwner> owner = lookup.Find(UdpKey(udp));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->inode, test::InodeOf(udp));
  // Expects the test to run as root; the last test, which drops root, relies on it too.
  EXPECT_EQ(owner->uid, 0u);
  EXPECT_EQ(owner->pid, ::getpid());
  EXPECT_EQ(owner->name, OwnComm());
  EXPECT_EQ(owner->text, OwnComm() + " (" + std::to_string(::getpid()) + ")");
  EXPECT_NE(owner->command_line.find("sockets_tests"), std::string::npos) << owner->command_line;

  // The burst form says the same.
  const FlowKey tcp = Key(kTcp, "127.0.0.1", test::PortOf(listener), "127.0.0.1", kNoPort);
  // A local port the test never binds, expected to have no owner; FindAll answers in the order of
  // the keys it is given.
  const FlowKey none = Key(kUdp, "127.0.0.1", kNoPort, "127.0.0.1", kNoPort);
  const std::vector<std::optional<SocketOwner>> all = lookup.FindAll({{UdpKey(udp), none, tcp}});
  ASSERT_EQ(all.size(), 3u);
  ASSERT_TRUE(all[0] && all[2]);
  EXPECT_EQ(all[0]->text, owner->text);
  EXPECT_FALSE(all[1]);
  EXPECT_EQ(all[2]->inode, test::InodeOf(listener));
  EXPECT_EQ(all[2]->pid, ::getpid());
}

TEST(OwnerLookup, NamesAForkedChildByTheNameItSet) {
  test::ForkedChild child([] {
    ::prctl(PR_SET_NAME, "sock-kid");
    // Static, so the socket outlives the lambda and stays open in the child, which waits after
    // reporting until it is let go.
    static Fd listener;  // held until the child is let go
    listener = test::Listening("127.0.0.1");
    return std::to_string(test::PortOf(listener));
  });
  const std::string port = child.Report();
  // An empty report means the child sent nothing in time; one starting with "error" means the body
  // threw.
  ASSERT_FALSE(port.empty() || port.starts_with("error")) << port;
  OwnerLookup lookup("/proc", EverRescanning());
  const std::optional<SocketOwner> owner = lookup.Find(
      Key(kTcp, "127.0.0.1", static_cast<std::uint16_t>(std::stoi(port)), "127.0.0.1", kNoPort));
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->pid, child.pid());
  EXPECT_EQ(owner->name, "sock-kid");
  EXPECT_EQ(owner->text, "sock-kid (" + std::to_string(child.pid()) + ")");
}

TEST(OwnerLookup, PortTakenOverByAnotherProcess) {
  OwnerLookup lookup("/proc", EverRescanning());
  Fd first = test::Bound(SOCK_DGRAM, "127.0.0.1");
  const std::uint16_t port = test::PortOf(first);
  const std::uint64_t first_inode = test::InodeOf(first);
  const FlowKey key = Key(kUdp, "127.0.0.1", port, "127.0.0.1", kNoPort);
  const std::optional<SocketOwner> before = lookup.Find(key);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->pid, ::getpid());
  // Closing frees the port for the child to bind; the same lookup object then has to name the new
  // owner, not the one it found before.
  first.Close();

  test::ForkedChild child([port] {
    ::prctl(PR_SET_NAME, "sock-heir");
    static Fd again;
    again = test::Bound(SOCK_DGRAM, "127.0.0.1", port);
    return std::to_string(test::InodeOf(again));
  });
  const std::string inode = child.Report();
  ASSERT_FALSE(inode.empty() || inode.starts_with("error")) << inode;
  const std::optional<SocketOwner> after = lookup.Find(key);
  ASSERT_TRUE(after);
  EXPECT_NE(after->inode, first_inode);
  EXPECT_EQ(std::to_string(after->inode), inode);
  EXPECT_EQ(after->pid, child.pid());
  EXPECT_EQ(after->text, "sock-heir (" + std::to_string(child.pid()) + ")");
}

TEST(OwnerLookup, UnprivilegedUserSeesOnlyTheOwnerOfRootsSockets) {
  Fd root_socket = test::Listening("127.0.0.1");
  const FlowKey key = Key(kTcp, "127.0.0.1", test::PortOf(root_socket), "127.0.0.1", kNoPort);
  // Only the number is captured; through fork the child holds its own copy of the descriptor.
  const int inherited = root_socket.get();
  test::ForkedChild child([key, inherited]() -> std::string {
    ::close(inherited);  // root's process alone holds the socket
    const gid_t nobody = 65534;
    // Groups are dropped first and the gid before the uid, because once setresuid has given up
    // root the child can no longer change either.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(nobody, nobody, nobody) != 0) {
      return "error: cannot drop root";
    }
    // Made after dropping root, so it reads /proc with the rights of nobody.
    OwnerLookup lookup("/proc", EverRescanning());
    const std::optional<SocketOwner> root_owned = lookup.Find(key);
    // A socket of its own it may name.
    static Fd own;
    own = test::Bound(SOCK_DGRAM, "127.0.0.1");
    const std::optional<SocketOwner> own_owner = lookup.Find(UdpKey(own));
    if (!root_owned || !own_owner) return "error: not found";
    // Joined with '|' so the parent checks all four in one comparison: root's socket is named only
    // by its user, with pid 0, while the child's own socket gives its own uid and pid.
    return root_owned->text + "|" + std::to_string(root_owned->pid) + "|" +
           std::to_string(own_owner->uid) + "|" + std::to_string(own_owner->pid);
  });
  EXPECT_EQ(child.Report(), "user root|0|65534|" + std::to_string(child.pid()));
}

}  // namespace
}  // namespace lumacap::sockets
