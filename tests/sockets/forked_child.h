#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace lumacap::test {

// A function run in a forked child of the test process. The child sends
// what the function returns to the parent, then stays (holding whatever the
// function opened) until the parent lets it go.
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<std::string()>& body);
  // Lets the child go and reaps it (killed if it does not end soon).
  ~ForkedChild();
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  pid_t pid() const { return pid_; }
  // What the function returned ("error: ..." when it threw); empty when the
  // child sent nothing within a few seconds.
  const std::string& Report();

 private:
  pid_t pid_ = -1;
  int report_fd_ = -1;
  int release_fd_ = -1;
  bool reported_ = false;
  std::string report_;
};

}  // namespace lumacap::test
