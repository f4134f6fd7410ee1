#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumacap::test {

// An OpenSSH server of the test's own on 127.0.0.1 (inside the test's
// network namespace), with a host key and a user key made for it in a
// temporary folder; root logs in with the key. Nothing in ~/.ssh is read
// or written: the clients get a configuration of their own through a
// wrapper script for LUMACAP_SSH.
//
// Two ports: on the first the far side's PATH holds a copy of this build's
// lumacap-capture; on the second it does not.
class SshServer {
 public:
  SshServer();
  ~SshServer();
  SshServer(const SshServer&) = delete;
  SshServer& operator=(const SshServer&) = delete;

  // Empty when the server runs; else why it does not.
  const std::string& Problem() const { return problem_; }
  std::uint16_t Port() const { return port_; }
  std::uint16_t PortWithoutHelper() const { return port_without_helper_; }
  // "ssh://127.0.0.1:PORT" followed by `rest` ("/lo").
  std::string Target(const std::string& rest, bool with_helper = true) const;

  enum class Client {
    Trusted,         // the user key, the server's host key known
    UnknownHostKey,  // the user key, a known-hosts file without the server's key
    UnknownUser,     // a key the server does not accept, the host key known
    Passphrase,      // a user key with kKeyPassphrase, the host key known
  };
  // The passphrase of the Passphrase client's key.
  static constexpr const char* kKeyPassphrase = "open sesame";
  // The ssh program for LUMACAP_SSH: "ssh -F CONFIG" for that client.
  std::string Wrapper(Client client = Client::Trusted) const;
  // The client configuration a wrapper's ssh runs with.
  std::string ClientConfig(Client client = Client::Trusted) const;
  pid_t Pid() const { return pid_; }
  // The copy of lumacap-capture the far side runs.
  const std::string& FarHelper() const { return far_helper_; }

  // Kills every session process of the server (the connections drop).
  void KillSessions() const;
  // Processes now running the far side's lumacap-capture.
  std::vector<pid_t> FarHelpers() const;

 private:
  std::string folder_;
  std::string problem_;
  std::string far_helper_;
  std::uint16_t port_ = 0;
  std::uint16_t port_without_helper_ = 0;
  pid_t pid_ = -1;
};

// Processes whose parent is `parent`.
std::vector<pid_t> ChildrenOf(pid_t parent);
// Processes whose command line holds `text`.
std::vector<pid_t> ProcessesWith(const std::string& text);

}  // namespace lumacap::test
