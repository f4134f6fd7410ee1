// lumacap-cli --program on real short-lived processes: each row names the
// process that sent it, printed and exported.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "support/temp_folder.h"

namespace lumacap {
namespace {

const std::string kCli = LUMACAP_CLI_PATH;

std::string Comm() {
  std::ifstream in("/proc/self/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A socket of this process bound to the loopback address on a port of the
// kernel's choice.
int BoundSocket(int family, int type) {
  const int fd = ::socket(family, type | SOCK_CLOEXEC, 0);
  sockaddr_storage address{};
  socklen_t size;
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof *in;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    size = sizeof *in6;
  }
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0) return -1;
  return fd;
}

std::uint16_t PortOf(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                            : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// A short-lived process named `name` that sends one query from a socket of
// its own to `server` (UDP over IPv4) or connects to it and sends data (TCP
// over IPv6), waits for the answer, and lives 60 ms in all. Returns its pid
// and local port (through a pipe).
std::pair<pid_t, std::uint16_t> ShortLived(const char* name, bool tcp, std::uint16_t server) {
  int report[2];
  if (::pipe(report) != 0) return {-1, 0};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_NAME, name);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    const int family = tcp ? AF_INET6 : AF_INET;
    const int fd = BoundSocket(family, tcp ? SOCK_STREAM : SOCK_DGRAM);
    const std::uint16_t port = PortOf(fd);
    if (::write(report[1], &port, sizeof port) != sizeof port) ::_exit(1);
    sockaddr_storage to{};
    socklen_t size;
    if (tcp) {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&to);
      in6->sin6_family = AF_INET6;
      in6->sin6_addr = in6addr_loopback;
      in6->sin6_port = htons(server);
      size = sizeof *in6;
    } else {
      auto* in = reinterpret_cast<sockaddr_in*>(&to);
      in->sin_family = AF_INET;
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      in->sin_port = htons(server);
      size = sizeof *in;
    }
    char answer[64];
    if (tcp) {
      if (::connect(fd, reinterpret_cast<sockaddr*>(&to), size) != 0) ::_exit(1);
      if (::send(fd, "query", 5, 0) != 5) ::_exit(1);
    } else if (::sendto(fd, "query", 5, 0, reinterpret_cast<sockaddr*>(&to), size) != 5) {
      ::_exit(1);
    }
    if (::recv(fd, answer, sizeof answer, 0) <= 0) ::_exit(1);
    std::this_thread::sleep_until(end);
    ::close(fd);
    ::_exit(0);
  }
  ::close(report[1]);
  std::uint16_t port = 0;
  if (::read(report[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(report[0]);
  return {pid, port};
}

// Answers each UDP query and each TCP connection's data from this process.
class Server {
 public:
  Server() : udp_(BoundSocket(AF_INET, SOCK_DGRAM)), tcp_(BoundSocket(AF_INET6, SOCK_STREAM)) {
    ::listen(tcp_, 64);
    thread_ = std::thread([this] { Serve(); });
  }
  ~Server() {
    stop_ = true;
    thread_.join();
    ::close(udp_);
    ::close(tcp_);
  }
  std::uint16_t udp_port() const { return PortOf(udp_); }
  std::uint16_t tcp_port() const { return PortOf(tcp_); }

 private:
  void Serve() {
    std::vector<int> connections;
    while (!stop_) {
      std::vector<pollfd> fds = {{udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
      for (const int c : connections) fds.push_back({c, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      char buffer[64];
      if (fds[0].revents != 0) {
        sockaddr_storage from{};
        socklen_t size = sizeof from;
        const ssize_t n =
            ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (n > 0) ::sendto(udp_, "answer", 6, 0, reinterpret_cast<sockaddr*>(&from), size);
      }
      if (fds[1].revents != 0) {
        const int c = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) connections.push_back(c);
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        if (::recv(fds[i].fd, buffer, sizeof buffer, 0) > 0) {
          ::send(fds[i].fd, "answer", 6, MSG_NOSIGNAL);
        } else {
          ::close(fds[i].fd);
          std::erase(connections, fds[i].fd);
        }
      }
    }
    for (const int c : connections) ::close(c);
  }

  int udp_;
  int tcp_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(CliProgram, RowsOfShortLivedProcessesNameTheirSender) {
  Server server;
  const std::string export_path = fixtures::TempPath("programs.tsv");
  const std::string saved_path = fixtures::TempPath("programs.pcapng");
  test::ChildProcess cli(
      {kCli, "--program", "-i", "lo", "--export", export_path, "-w", saved_path});
  ASSERT_TRUE(cli.WaitForErr("Capturing on lo\n"));

  // Port on this host -> the text its rows must show.
  std::map<std::uint16_t, std::string> owner;
  const std::string self = Comm() + " (" + std::to_string(::getpid()) + ")";
  owner[server.udp_port()] = self;
  owner[server.tcp_port()] = self;
  for (int i = 0; i < 40; ++i) {
    const bool tcp = i % 2 == 1;
    const char* name = tcp ? "lumacap-tcp" : "lumacap-udp";
    const auto [pid, port] = ShortLived(name, tcp, tcp ? server.tcp_port() : server.udp_port());
    ASSERT_GT(pid, 0);
    ASSERT_NE(port, 0);
    owner[port] = std::string(name) + " (" + std::to_string(pid) + ")";
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << name;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cli.Signal(SIGINT);
  const auto r = cli.Finish(10);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  // Every printed row: "... \tSPORT > DPORT...\tPROGRAM". The short-lived
  // processes' own rows must name them; the server's rows come from sockets
  // it accepted just now, which may show its user until the next look at
  // all processes. No row names a wrong one.
  int rows = 0, short_lived = 0, named = 0, shown = 0;
  std::vector<std::string> printed;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    ++rows;
    const std::size_t program_at = line.rfind('\t');
    const std::string program = line.substr(program_at + 1);
    printed.push_back(program);
    const std::size_t info_at = line.rfind('\t', program_at - 1);
    const auto source_port =
        static_cast<std::uint16_t>(std::stoi(line.substr(info_at + 1, program_at - info_at - 1)));
    ASSERT_TRUE(owner.count(source_port)) << line;
    const bool server_row = source_port == server.udp_port() || source_port == server.tcp_port();
    if (!program.empty()) ++shown;
    if (server_row) {
      if (!program.empty() && program != "user root") {
        EXPECT_EQ(program, owner[source_port]) << line;
      }
      continue;
    }
    ++short_lived;
    if (program.empty()) continue;
    EXPECT_EQ(program, owner[source_port]) << line;
    ++named;
  }
  // Each UDP process: its query; each TCP one at least its handshake, data
  // and close.
  EXPECT_GE(short_lived, 20 + 20 * 3);
  EXPECT_GE(named * 100, short_lived * 95) << named << " of " << short_lived << " rows named\n"
                                           << r.out;

  // The export's last column says the same as the printed rows.
  std::ifstream exported(export_path);
  std::string header;
  std::getline(exported, header);
  EXPECT_TRUE(header.ends_with("\tData\tProgram\r")) << header;
  int exported_named = 0;
  for (std::string line; std::getline(exported, line);) {
    if (line != "\r" && line.substr(line.rfind('\t') + 1) != "\r") ++exported_named;
  }
  EXPECT_EQ(exported_named, shown);

  // The pcapng file keeps each row's program as its packet's comment, as
  // another tool reads it; a packet written before its program was known
  // may lack one, but none names another program than its row.
  std::vector<std::string> comments;
  {
    std::istringstream in(
        test::Run({"/usr/bin/tshark", "-r", saved_path, "-T", "fields", "-e", "frame.comment"})
            .out);
    for (std::string line; std::getline(in, line);) comments.push_back(line);
  }
  ASSERT_EQ(comments.size(), printed.size());
  int kept = 0;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    if (comments[i].empty()) continue;
    ++kept;
    if (!printed[i].empty()) {
      EXPECT_EQ(comments[i], printed[i]) << i;
    }
  }
  EXPECT_GE(kept * 100, shown * 95) << kept << " of " << shown;

  // Read back, the rows show the programs of the file.
  test::ChildProcess reread({kCli, "--program", "-r", saved_path});
  const auto back = reread.Finish(10);
  ASSERT_EQ(back.exit_code, 0) << back.err;
  std::istringstream back_lines(back.out);
  std::size_t row = 0;
  for (std::string line; std::getline(back_lines, line); ++row) {
    ASSERT_LT(row, comments.size());
    EXPECT_EQ(line.substr(line.rfind('\t') + 1), comments[row]) << line;
  }
  EXPECT_EQ(row, comments.size());
}

}  // namespace
}  // namespace lumacap
