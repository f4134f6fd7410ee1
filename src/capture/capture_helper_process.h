#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/interruptible_stream.h"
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
  // not compile fails with "pcap_compile() ERROR: " + libpcap's text (or
  // why it was refused). When `cancel_fd` (if not -1) becomes readable the
  // wait ends at once, the helper ended, with ECANCELED.
  static std::unique_ptr<CaptureHelperProcess> Start(const std::string& interface,
                                                     SetupError& error,
                                                     const std::string& filter = {},
                                                     int cancel_fd = -1);

  // Ends the helper and reaps it.
  ~CaptureHelperProcess();
  CaptureHelperProcess(const CaptureHelperProcess&) = delete;
  CaptureHelperProcess& operator=(const CaptureHelperProcess&) = delete;

  // The interface the helper opened.
  const std::string& Interface() const { return interface_; }
  // The pcap stream; reads end at once after Stream().Wake().
  InterruptibleStream& Stream() { return *stream_; }

  // The latest drop count the helper reported; any thread may ask.
  std::uint64_t KernelDropped() const { return dropped_.load(std::memory_order_relaxed); }

  // Asks the helper to end, waits for its last status lines and reaps it.
  // Safe to call more than once.
  void Finish();

  // Why the stream ended early: the helper's own report when it gave one,
  // else how it ended. Call after Finish().
  std::string EndReason() const;

 private:
  CaptureHelperProcess() = default;
  // Starts one helper file; nothing on failure.
  static std::unique_ptr<CaptureHelperProcess> StartOne(const std::string& path,
                                                        const std::string& interface,
                                                        const std::string& filter, int cancel_fd,
                                                        SetupError& error);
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
  std::string pending_;  // a status line not yet complete
  std::atomic<std::uint64_t> dropped_{0};
  std::unique_ptr<InterruptibleStream> stream_;
};

}  // namespace lumacap
