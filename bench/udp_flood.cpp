// Sends UDP datagrams to 127.0.0.1 at a steady rate, for the live capture
// rate and soak measurements (bench/live_rate.sh, bench/soak.sh). Loopback
// only: the destination address is fixed.
//
//   udp_flood RATE SECONDS [DATAGRAM_BYTES | MIN-MAX] [PORT | new]
//
// RATE 0 sends as fast as it can for SECONDS, the most this machine's sender
// reaches. DATAGRAM_BYTES is the size of each whole datagram, IPv4 and UDP
// headers included (default 100); MIN-MAX mixes sizes spread evenly over that
// range in a fixed pseudo-random order. "new" in place of the port makes every
// datagram a flow of its own: each goes to port 9999 of another loopback
// address (127.1.0.0 and up, none repeated within 16 million datagrams), the
// worst case for anything that keeps a table of flows; a socket bound to that
// port on every address takes them, so no datagram draws an ICMP error. Prints how many
// datagrams it sent and the rate it reached.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: udp_flood RATE|0 SECONDS [DATAGRAM_BYTES | MIN-MAX] [PORT]\n");
    return 2;
  }
  const double rate = std::atof(argv[1]);
  const double seconds = std::atof(argv[2]);
  int smallest = 100, largest = 100;
  if (argc > 3) {
    const char* dash = std::strchr(argv[3], '-');
    smallest = std::atoi(argv[3]);
    largest = dash != nullptr ? std::atoi(dash + 1) : smallest;
  }
  const bool new_flows = argc > 4 && std::strcmp(argv[4], "new") == 0;
  const int port = argc > 4 && !new_flows ? std::atoi(argv[4]) : 9999;
  const bool unlimited = rate == 0;
  if (rate < 0 || seconds <= 0 || seconds > 3600 || smallest < 28 || largest > 1500 ||
      smallest > largest || port <= 0 || port > 65535) {
    std::fprintf(stderr, "udp_flood: bad arguments\n");
    return 2;
  }

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // A bound socket that is never read: the datagrams are dropped at its full
  // queue instead of each drawing an ICMP port-unreachable answer.
  sockaddr_in sink_at = to;
  if (new_flows) sink_at.sin_addr.s_addr = htonl(INADDR_ANY);
  const int sink = socket(AF_INET, SOCK_DGRAM, 0);
  const int out = socket(AF_INET, SOCK_DGRAM, 0);
  if (sink < 0 || out < 0 ||
      bind(sink, reinterpret_cast<sockaddr*>(&sink_at), sizeof sink_at) != 0 ||
      (!new_flows && connect(out, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)) {
    std::perror("udp_flood: socket");
    return 1;
  }

  // One message per slot of a ring, each with its own size; a batch is sent
  // from where the last one ended, so every size is sent equally often.
  constexpr int kBatch = 64;
  constexpr std::size_t kSlots = 1024;
  std::vector<char> bytes(static_cast<std::size_t>(largest - 28), 'x');
  std::vector<iovec> iovs(kSlots);
  std::vector<mmsghdr> messages(kSlots);
  std::vector<sockaddr_in> destinations(kSlots, to);
  std::uint32_t random = 12345;
  for (std::size_t i = 0; i < kSlots; ++i) {
    random = random * 1103515245u + 12345u;
    const int span = largest - smallest + 1;
    const int size = smallest + static_cast<int>((random >> 8) % static_cast<std::uint32_t>(span));
    iovs[i] = iovec{bytes.data(), static_cast<std::size_t>(size - 28)};
    std::memset(&messages[i], 0, sizeof messages[i]);
    messages[i].msg_hdr.msg_iov = &iovs[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    if (new_flows) {
      messages[i].msg_hdr.msg_name = &destinations[i];
      messages[i].msg_hdr.msg_namelen = sizeof destinations[i];
    }
  }

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto total = unlimited ? ~0ULL : static_cast<unsigned long long>(rate * seconds);
  unsigned long long sent = 0;
  while (sent < total) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // A sender that cannot keep up with the rate stops anyway.
    if (elapsed > (unlimited ? seconds : seconds * 2)) break;
    // Where the schedule says we should be by now; unlimited, a whole batch
    // ahead of what was sent.
    const auto due = unlimited ? sent + kBatch : static_cast<unsigned long long>(elapsed * rate);
    if (sent >= due) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      continue;
    }
    const std::size_t slot = static_cast<std::size_t>(sent % kSlots);
    unsigned long long n = due - sent;
    if (n > kBatch) n = kBatch;
    if (n > total - sent) n = total - sent;
    if (n > kSlots - slot) n = kSlots - slot;
    if (new_flows) {
      for (unsigned long long k = 0; k < n; ++k) {
        const unsigned long long flow = sent + k;
        sockaddr_in& d = destinations[slot + k];
        d.sin_addr.s_addr = htonl(0x7F010000u + static_cast<std::uint32_t>(flow % 0xFEFFFF));
      }
    }
    const int done = sendmmsg(out, messages.data() + slot, static_cast<unsigned>(n), 0);
    if (done > 0) sent += static_cast<unsigned long long>(done);
  }
  const double took = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("sent %llu datagrams in %.2f s (%.0f per second)\n", sent, took, sent / took);
  close(out);
  close(sink);
  return 0;
}
