#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace lumacap::test {

// A program run as a child process with its standard output and error read
// into strings. Killed if it outlives the time given to Finish().
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int signal_number);
  pid_t pid() const { return pid_; }
  // Reads what the child writes until it has written `text` to standard
  // error (or standard output), at most `seconds`; returns whether it did.
  bool WaitForErr(const std::string& text, double seconds = 10.0);
  bool WaitForOut(const std::string& text, double seconds = 10.0);

  struct Result {
    int exit_code = -1;  // -1: killed by a signal or by the time limit
    bool timed_out = false;
    std::string out, err;
  };
  Result Finish(double seconds = 20.0);

 private:
  // Reads what is there within `milliseconds`; false once both streams ended.
  bool Pump(int milliseconds);
  bool WaitFor(const std::string& stream, const std::string& text, double seconds);

  pid_t pid_ = -1;
  std::string out_, err_;
  int out_fd_ = -1, err_fd_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Reads what the descriptors hold within `milliseconds` into their sinks; a
// descriptor at its end is closed and set to -1, a null one is passed over.
// Returns whether any of them is still open.
bool PumpInto(int milliseconds, int* fds[2], std::string* sinks[2]);

// Runs the program to its end.
ChildProcess::Result Run(const std::vector<std::string>& argv, double seconds = 20.0);

}  // namespace lumacap::test
