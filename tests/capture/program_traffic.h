#pragma once

// Traffic of known programs on lo, for the tests that check which program
// each row names: a long-lived server in this process and short-lived named
// processes that exchange a UDP query or a TCP connection with it, over IPv4
// and IPv6. Call only inside the test's own network namespace.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumacap::test {

// Whether this build runs under AddressSanitizer, where the desktop program
// runs several times slower than the 60 ms the short-lived processes live:
// its test then checks only that no row names a wrong program.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// "NAME (PID)" as a row shows a process.
std::string ProcessText(const std::string& name, pid_t pid);
// This process's own, from /proc/self/comm.
std::string SelfText();

// Answers each UDP query and each TCP connection's data, on 127.0.0.1 and
// ::1, from a thread of this process.
class ProgramServer {
 public:
  ProgramServer();
  ~ProgramServer();
  ProgramServer(const ProgramServer&) = delete;
  ProgramServer& operator=(const ProgramServer&) = delete;

  // Its port for a transport and family.
  std::uint16_t Port(bool tcp, bool ipv6) const;

 private:
  void Serve();
  int sockets_[4];  // UDP and TCP, each over IPv4 and IPv6
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A local end as the rows tell it: "UDP4:40835", "TCP6:50075". A port number
// names a socket only with its transport and family: the kernel may give a
// TCP client over IPv6 the number of the server's UDP socket over IPv4.
std::string Endpoint(std::string_view protocol, bool ipv6, std::uint16_t port);
// The same from a row's Protocol, Source and Info ("SPORT > DPORT ...").
std::string RowEndpoint(std::string_view protocol, std::string_view source, std::string_view info);

// Which programs each local end of the traffic belonged to, in turn (the
// kernel may give a port to a later process again).
struct ProgramTraffic {
  std::map<std::string, std::vector<std::string>> owners;  // endpoint -> "NAME (PID)"...
  std::vector<std::string> server_endpoints;
  bool ok = true;  // every process ran and ended well
};

// Runs `count` short-lived processes one after the other, cycling through
// UDP over IPv4, TCP over IPv6, UDP over IPv6 and TCP over IPv4; each sends
// a query from a socket of its own, reads the answer and lives 60 ms.
ProgramTraffic RunShortLived(ProgramServer& server, int count);

// Judges the rows seen, in the order they came (each row's source endpoint
// and its program text): the short-lived processes' rows must name them, a
// port's later owner once its rows begin, never its earlier one. Any row may show its owner's
// user instead ("user root", the tests run as root: true, if less than the
// process; a server's accepted socket, or a process that was gone before
// /proc was looked at again), which counts as not named; no row may name
// another program.
struct ProgramVerdict {
  int short_lived_rows = 0;
  int named = 0;                   // of those, the ones that named their process
  std::vector<std::string> wrong;  // "PORT: PROGRAM" of every row that named another
  int unknown_ports = 0;           // rows from an endpoint of nobody in the traffic
};
ProgramVerdict Judge(const ProgramTraffic& traffic,
                     const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace lumacap::test
