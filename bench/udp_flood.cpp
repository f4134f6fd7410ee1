// Sends UDP datagrams of a fixed size to 127.0.0.1 at a steady rate, for the
// live capture rate measurement (bench/live_rate.sh). Loopback only: the
// destination address is fixed.
//
//   udp_flood RATE SECONDS [DATAGRAM_BYTES] [PORT]
//
// Prints how many datagrams it sent and the rate it reached.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: udp_flood RATE SECONDS [DATAGRAM_BYTES] [PORT]\n");
    return 2;
  }
  const double rate = std::atof(argv[1]);
  const double seconds = std::atof(argv[2]);
  const int datagram = argc > 3 ? std::atoi(argv[3]) : 100;
  const int port = argc > 4 ? std::atoi(argv[4]) : 9999;
  if (rate <= 0 || seconds <= 0 || seconds > 600 || datagram < 28 || datagram > 1500) {
    std::fprintf(stderr, "udp_flood: bad arguments\n");
    return 2;
  }

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // A bound socket that is never read: the datagrams are dropped at its full
  // queue instead of each drawing an ICMP port-unreachable answer.
  const int sink = socket(AF_INET, SOCK_DGRAM, 0);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  if (sink < 0 || out < 0 || bind(sink, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    std::perror("udp_flood: socket");
    return 1;
  }

  constexpr int kBatch = 64;
  const std::size_t payload = static_cast<std::size_t>(datagram - 28);
  std::vector<char> bytes(payload, 'x');
  iovec iov{bytes.data(), payload};
  std::vector<mmsghdr> messages(kBatch);
  for (mmsghdr& m : messages) {
    std::memset(&m, 0, sizeof m);
    m.msg_hdr.msg_iov = &iov;
    m.msg_hdr.msg_iovlen = 1;
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto total = static_cast<unsigned long long>(rate * seconds);
  unsigned long long sent = 0;
  while (sent < total) {
    // Where the schedule says we should be by now.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (elapsed > seconds * 2) break;  // cannot keep up: stop anyway
    const auto due = static_cast<unsigned long long>(elapsed * rate);
    if (sent >= due) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    unsigned long long n = due - sent;
    if (n > kBatch) n = kBatch;
    if (n > total - sent) n = total - sent;
    const int done = sendmmsg(out, messages.data(), static_cast<unsigned>(n), 0);
    if (done > 0) sent += static_cast<unsigned long long>(done);
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sent %llu datagrams in %.2f s (%.0f per second)\n", sent, took, sent / took);
  close(out);
  close(sink);
  return 0;
}
