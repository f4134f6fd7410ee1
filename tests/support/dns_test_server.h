#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lumacap::fixtures {

// A DNS server on 127.0.0.1 for the tests that resolve names, started by
// the test inside its own network namespace. It answers A questions and PTR
// questions from its tables (NXDOMAIN otherwise), or, made silent, reads
// every question and answers none.
class DnsTestServer {
 public:
  // port 0: one the system chooses.
  explicit DnsTestServer(std::uint16_t port = 0);
  ~DnsTestServer();
  DnsTestServer(const DnsTestServer&) = delete;
  DnsTestServer& operator=(const DnsTestServer&) = delete;

  // Before the first question: name -> IPv4 address ("10.0.0.1").
  void AddA(const std::string& name, const std::string& address);
  // Before the first question: the PTR name ("7.2.0.192.in-addr.arpa") ->
  // the name it answers (any bytes).
  void AddPtr(const std::string& question, const std::string& answer);
  void SetSilent(bool silent) { silent_ = silent; }

  // Empty once it listens; why it does not otherwise.
  const std::string& Problem() const { return problem_; }
  std::uint16_t Port() const { return port_; }
  // "127.0.0.1:PORT", as a resolver is told its server.
  std::string Address() const;
  // Questions read so far, and how many different names they asked about
  // (a resolver's retry asks the same again).
  std::size_t Questions() const { return questions_.load(); }
  std::size_t NamesAsked() const;

  // The PTR question of an IPv4 or IPv6 address's text.
  static std::string PtrName(const std::string& address);

 private:
  void Serve();
  std::vector<std::uint8_t> Answer(const std::uint8_t* query, std::size_t size) const;

  int fd_ = -1;
  int stop_fds_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::string problem_;
  std::atomic<bool> silent_{false};
  std::atomic<std::size_t> questions_{0};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> a_;
  std::map<std::string, std::string> ptr_;
  mutable std::set<std::string> asked_;  // filled while answering
  std::thread thread_;
};

}  // namespace lumacap::fixtures
