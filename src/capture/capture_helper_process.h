#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/interruptible_stream.h"
#include "capture/remote_command.h"
#include "capture/remote_target.h"
#include "capture/setup_error.h"

namespace lumacap {

// The capture helper's file name. It is the one program that holds the right
// to capture; the programs start it and read what it captures as a pcap
// stream, so they never hold a capability themselves.
inline constexpr const char* kCaptureHelperName = "lumacap-capture";

// The helpers to try, in order: the one beside the running program, then the
// installed one (when it is another file).
std::vector<std::string> CaptureHelperCandidates();

// Makes every capture use this helper and no other (tests and benchmarks run
// the one of their build); an empty path restores the search.
void SetCaptureHelperPath(std::string path);

// The line added to a failure for lack of privilege: what the user can do.
std::string PrivilegeAdvice();

// One running capture helper. Its standard output is the capture as a pcap
// stream; its standard error carries one status line at a time:
//   "opened IFNAME"      the capture is open and the helper holds no privilege
//   "error CODE TEXT"    the set-up failed at a step (TEXT: "step ERROR: why")
//   "dropped N"          the kernel's drop count since the capture opened
//   "failed TEXT"        reading stopped (the interface went away)
// It runs in a process group of its own, so a Ctrl-C at the terminal reaches
// only the program, which then ends the helper like a Stop.
class CaptureHelperProcess {
 public:
  // Starts the helper on the interface (empty: the helper's automatic
  // choice) and waits until it reports the capture open. A capture filter
  // expression (empty or blank: none) goes to the helper's standard input,
  // never its command line: it may be long, and the command line is for all
  // to see. Tries the installed helper when the one beside the program may
  // not capture. Nothing on failure, with `error` set; a filter that does
  // not compile fails with "pcap_compile() ERROR: " + libpcap's text.
  // Once `cancel_fd` (not -1) is readable the wait ends at once: the helper
  // is ended and reaped, and the failure is Cancelled().
  static std::unique_ptr<CaptureHelperProcess> Start(const std::string& interface,
                                                     SetupError& error,
                                                     const std::string& filter = {},
                                                     int cancel_fd = -1);

  // Starts a capture on another host: the system's ssh client (no shell
  // here) runs the far host's lumacap-capture, which reports as the local
  // one does and leaves out the SSH connection, or the configured command,
  // whose stream counts as open once its first bytes come (the filter is
  // then not sent: the caller applies it). ssh's own messages come on the
  // status channel too; a failure says in words what went wrong (an
  // unknown host key, a refused log-in, no capture program there, the far
  // side's set-up error), prefixed with the host.
  static std::unique_ptr<CaptureHelperProcess> StartRemote(const RemoteTarget& target,
                                                           const RemoteOptions& options,
                                                           SetupError& error,
                                                           const std::string& filter = {},
                                                           int cancel_fd = -1);

  // Ends the helper and reaps it.
  ~CaptureHelperProcess();
  CaptureHelperProcess(const CaptureHelperProcess&) = delete;
  CaptureHelperProcess& operator=(const CaptureHelperProcess&) = delete;

  // The interface the helper opened (a remote capture: "HOST:IF", or the
  // host alone when a configured command does not say).
  const std::string& Interface() const { return interface_; }
  // A capture over ssh: its host as messages name it; empty for a local one.
  const std::string& RemoteHost() const { return remote_host_; }
  // Whether the far side runs a configured command rather than our helper.
  bool RunsRemoteCommand() const { return opened_by_data_; }
  // The pcap stream; reads end at once after Stream().Wake().
  InterruptibleStream& Stream() { return *stream_; }

  // The latest drop count the helper reported; any thread may ask.
  std::uint64_t KernelDropped() const { return dropped_.load(std::memory_order_relaxed); }

  // Waits up to `timeout_ms` for a helper whose stream ended to end by
  // itself, and reaps it: its own exit status says more than one a
  // Finish() would cause.
  void AwaitEnd(int timeout_ms);

  // Asks the helper to end, waits for its last status lines and reaps it.
  // Safe to call more than once.
  void Finish();

  // A capture over ssh whose stream ended before its pcap header came
  // (after Finish()): why, in words, with the host.
  SetupError RemoteNoStreamReason() const;

  // Why the stream ended early: the helper's own report when it gave one,
  // else how it ended. Call after Finish(). A remote capture's names its
  // host and how many frames came: "web1: connection lost after N datagrams
  // (ssh's last word)".
  std::string EndReason(std::uint64_t frames = 0) const;

 private:
  CaptureHelperProcess() = default;
  // What to start, and how to tell that the capture is open.
  struct Launch {
    std::string program;                 // a path, or a name searched in PATH
    std::vector<std::string> arguments;  // argv, the program's name first
    bool keep_environment = false;       // ssh needs HOME, SSH_AUTH_SOCK...
    // With keep_environment: variables ("NAME=VALUE") set on top of ours.
    std::vector<std::string> environment;
    bool send_filter = false;     // the filter goes to standard input
    bool opened_by_data = false;  // no "opened" line: the stream's first bytes
    std::string remote_host;      // a capture over ssh: the host's label
    std::string opened_name;      // the source's name when opened_by_data
    int open_timeout_ms = 0;
  };
  // Starts one helper file; nothing on failure.
  static std::unique_ptr<CaptureHelperProcess> StartOne(const std::string& path,
                                                        const std::string& interface,
                                                        const std::string& filter, int cancel_fd,
                                                        SetupError& error);
  static std::unique_ptr<CaptureHelperProcess> StartProcess(const Launch& launch,
                                                            const std::string& filter,
                                                            int cancel_fd, SetupError& error);
  // Why a capture over ssh did not open, in words (after Finish()).
  SetupError RemoteStartFailure(bool timed_out) const;
  // The lines of neither status nor stream that came last (ssh's, the far
  // shell's), shown as text.
  std::string LastMessages() const;
  std::string RemoteEndReason(std::uint64_t frames) const;
  // Reads what the status channel holds; false at its end.
  bool ReadStatus(int fd);
  void HandleLine(const std::string& line);
  // "exit status 1", "killed by signal 9", with the helper's last stray line.
  std::string HowItEnded() const;

  pid_t pid_ = -1;
  int exit_status_ = 0;
  bool reaped_ = false;
  std::string path_;
  std::string interface_;
  bool opened_ = false;
  bool setup_failed_ = false;
  SetupError setup_error_;
  std::string failed_;
  std::string other_line_;
  // The last few such lines, for a remote capture's failure.
  std::vector<std::string> other_lines_;
  std::string remote_host_;
  // A capture over ssh: where, and whether ssh could ask a person.
  RemoteTarget remote_target_;
  bool ssh_asks_ = false;
  int open_timeout_ms_ = 0;
  bool opened_by_data_ = false;
  bool timed_out_ = false;
  std::string pending_;  // a status line not yet complete
  std::atomic<std::uint64_t> dropped_{0};
  std::unique_ptr<InterruptibleStream> stream_;
};

}  // namespace lumacap
