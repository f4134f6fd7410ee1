// The install tests run in a network namespace of their own holding only a
// loopback interface that is up: the capture through the installed programs
// sees exactly the traffic the test sends, and none of it leaves the machine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/network_namespace.h"

int main(int argc, char** argv) {
  if (::geteuid() != 0) {
    std::fprintf(stderr, "the install tests need root (owner, group and capability of files)\n");
    return 1;
  }
  if (const std::string why = lumacap::fixtures::EnterOwnNetworkNamespace(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
