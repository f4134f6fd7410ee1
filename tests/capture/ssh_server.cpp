#include "ssh_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "support/temp_folder.h"

namespace lumacap::test {

namespace {

// Binds to loopback port 0 so the kernel picks an unused port, then reads that port back with
// getsockname. Returns 0 if the socket, bind or lookup fails; the socket is closed before
// returning.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool Accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The temporary ofstream is flushed and closed at the end of its statement, so chmod acts on the
// finished file; the default 0600 leaves it readable by the owner only.
void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// Reads the file as raw bytes; a missing file gives an empty string.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ssh-keygen writes the private key to path and the public key to path + ".pub"; -N takes the
// passphrase and -C sets an empty comment.
bool MakeKey(const std::string& path, const std::string& passphrase = {}) {
  return Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", "", "-f", path})
             .exit_code == 0;
}

// Keep gets each pid as its decimal string and decides whether that pid goes into the result.
template <class Keep>
std::vector<pid_t> Processes(Keep keep) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string name = entry->d_name;
    // Skips entries that are not all digits, such as "self", so stol only ever sees a process id.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (keep(name)) found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  ::closedir(proc);
  return found;
}

}  // namespace

// The process name in /proc/PID/stat sits in parentheses and may itself hold spaces or ')', so
// parsing starts after the last ')'. For example, "812 (sshd: root) S 77 ..." gives state 'S' and
// ppid 77, which matches when parent is 77.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  const std::string wanted = std::to_string(parent);
  return Processes([&wanted](const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    char state = 0;
    long ppid = 0;
    return std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 &&
           std::to_string(ppid) == wanted;
  });
}

// cmdline holds the arguments separated by NUL bytes; turning them into spaces lets text match
// across argument boundaries. The calling process itself is always left out.
std::vector<pid_t> ProcessesWith(const std::string& text) {
  const std::string me = std::to_string(::getpid());
  return Processes([&](const std::string& pid) {
    if (pid == me) return false;
    std::string command = ReadWhole("/proc/" + pid + "/cmdline");
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    return command.find(text) != std::string::npos;
  });
}

SshServer::SshServer() {
  // Each construction takes the next number, giving folders ssh-0, ssh-1, …; the atomic keeps the
  // numbers distinct across threads.
  static std::atomic<int> made{0};
  folder_ = fixtures::TempPath("ssh-" + std::to_string(made++));
  std::filesystem::create_directories(folder_);
  ::chmod(folder_.c_str(), 0700);
  const std::string bin = folder_ + "/bin";
  std::filesystem::create_directories(bin);
  far_helper_ = bin + "/lumacap-capture";
  std::error_code copy_error;
  // The error is checked only after chmod, so chmod also runs when the copy failed.
  std::filesystem::copy_file(LUMACAP_FAR_HELPER, far_helper_, copy_error);
  ::chmod(far_helper_.c_str(), 0755);
  if (copy_error) {
    problem_ = "cannot copy the capture helper: " + copy_error.message();
    return;
  }
  // Four key pairs: the host key, the accepted user key, a key the server never accepts, and a
  // user key locked with kKeyPassphrase.
  if (!MakeKey(folder_ + "/host_key") || !MakeKey(folder_ + "/user_key") ||
      !MakeKey(folder_ + "/stranger_key") || !MakeKey(folder_ + "/locked_key", kKeyPassphrase)) {
    problem_ = "ssh-keygen failed";
    return;
  }
  // Only the user and locked public keys are authorized, which is why the stranger client is
  // refused.
  Write(folder_ + "/authorized_keys",
        ReadWhole(folder_ + "/user_key.pub") + ReadWhole(folder_ + "/locked_key.pub"));
  port_ = FreePort();
  port_without_helper_ = FreePort();
  while (port_without_helper_ == port_) port_without_helper_ = FreePort();
  // sshd needs its privilege separation folder; a fresh machine may lack it.
  ::mkdir("/run/sshd", 0755);
  const std::string system_path = "/usr/local/bin:/usr/bin:/bin";
  // One sshd listens on both ports. The global SetEnv puts the helper's bin folder first on PATH,
  // and the Match LocalPort block overrides PATH with the system folders alone for the second
  // port. Root may log in with a key only, and no PID file is written.
  Write(folder_ + "/sshd_config",
        "ListenAddress 127.0.0.1\nPort " + std::to_string(port_) + "\nPort " +
            std::to_string(port_without_helper_) + "\nHostKey " + folder_ +
            "/host_key\nAuthorizedKeysFile " + folder_ +
            "/authorized_keys\nStrictModes no\nPidFile none\nUsePAM no\n"
            "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
            "KbdInteractiveAuthentication no\nPrintMotd no\nLogLevel ERROR\n"
            "SetEnv PATH=" +
            bin + ":" + system_path + "\nMatch LocalPort " + std::to_string(port_without_helper_) +
            "\n  SetEnv PATH=" + system_path + "\n");
  std::string host_key = ReadWhole(folder_ + "/host_key.pub");
  while (!host_key.empty() && host_key.back() == '\n') host_key.pop_back();
  Write(folder_ + "/known_hosts", "[127.0.0.1]:" + std::to_string(port_) + " " + host_key +
                                      "\n[127.0.0.1]:" + std::to_string(port_without_helper_) +
                                      " " + host_key + "\n");
  // The unknown-host client reads this empty file, so no host key is known to it.
  Write(folder_ + "/empty_known_hosts", "");
  // Each row gives a client name, its private key and its known-hosts file; each row produces
  // NAME.conf and the NAME.ssh wrapper.
  for (const auto& [name, key, known] :
       {std::tuple{"trusted", "user_key", "known_hosts"},
        std::tuple{"unknown_host", "user_key", "empty_known_hosts"},
        std::tuple{"stranger", "stranger_key", "known_hosts"},
        std::tuple{"locked", "locked_key", "known_hosts"}}) {
    const std::string config = folder_ + "/" + name + ".conf";
    // IdentitiesOnly plus IdentityAgent none limit ssh to the one key file. With
    // StrictHostKeyChecking yes and the global file set to /dev/null, a host missing from the
    // chosen file fails the connection instead of being added.
    Write(config, std::string("Host *\n  User root\n  IdentityFile ") + folder_ + "/" + key +
                      "\n  IdentitiesOnly yes\n  IdentityAgent none\n  UserKnownHostsFile " +
                      folder_ + "/" + known +
                      "\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n"
                      "  UpdateHostKeys no\n  LogLevel ERROR\n");
    // The wrapper execs ssh with this client's config and passes every argument through unchanged;
    // mode 0700 makes it executable.
    Write(folder_ + "/" + name + ".ssh", "#!/bin/sh\nexec /usr/bin/ssh -F " + config + " \"$@\"\n",
          0700);
  }

  // -D keeps sshd in the foreground, so pid_ is sshd itself and can be waited on. -e sends its log
  // to stderr, which goes to sshd.log through fd 1 duplicated onto fd 2; stdin reads /dev/null.
  const std::string log = folder_ + "/sshd.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const std::string config = folder_ + "/sshd_config";
  const char* argv[] = {"/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(), nullptr};
  const int spawned =
      ::posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // pid_ is reset so the destructor and KillSessions do nothing.
  if (spawned != 0) {
    pid_ = -1;
    problem_ = "cannot start /usr/sbin/sshd";
    return;
  }
  // Polls every 10 ms for up to 10 s. It gives up early if waitpid with WNOHANG reports that sshd
  // has already exited, and puts the log text into problem_.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!(Accepts(port_) && Accepts(port_without_helper_))) {
    if (std::chrono::steady_clock::now() > end || ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      problem_ = "sshd did not start: " + ReadWhole(log);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Sessions are killed first so the connections drop, then sshd gets SIGTERM and is reaped.
SshServer::~SshServer() {
  if (pid_ <= 0) return;
  KillSessions();
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::string SshServer::Target(const std::string& rest, bool with_helper) const {
  return "ssh://127.0.0.1:" + std::to_string(with_helper ? port_ : port_without_helper_) + rest;
}

std::string SshServer::Wrapper(Client client) const {
  switch (client) {
    case Client::Trusted:
      return folder_ + "/trusted.ssh";
    case Client::UnknownHostKey:
      return folder_ + "/unknown_host.ssh";
    case Client::UnknownUser:
      return folder_ + "/stranger.ssh";
    case Client::Passphrase:
      return folder_ + "/locked.ssh";
  }
  // Reached only for a value outside the four enumerators.
  return {};
}

std::string SshServer::ClientConfig(Client client) const {
  std::string wrapper = Wrapper(client);
  // Swaps the four-character ".ssh" ending for ".conf", so ".../trusted.ssh" becomes
  // ".../trusted.conf".
  return wrapper.replace(wrapper.size() - 4, 4, ".conf");
}

void SshServer::KillSessions() const {
  if (pid_ <= 0) return;
  // SIGKILLs only the direct children of sshd; their own descendants are not matched here.
  for (const pid_t session : ChildrenOf(pid_)) ::kill(session, SIGKILL);
}

// Matches processes whose /proc/PID/exe link resolves exactly to far_helper_. Processes whose link
// cannot be read get n < 0 and are skipped.
std::vector<pid_t> SshServer::FarHelpers() const {
  return Processes([this](const std::string& pid) {
    char target[PATH_MAX];
    // readlink adds no terminating NUL, so the string is built from the returned length n.
    const ssize_t n = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
    return n > 0 && std::string(target, static_cast<std::size_t>(n)) == far_helper_;
  });
}

}  // namespace lumacap::test
