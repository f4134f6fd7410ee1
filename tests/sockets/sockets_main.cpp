// The sockets and names tests run inside a network namespace of their own
// with only lo up: every socket they open, every socket the kernel reports
// to them and every name server they ask is one of theirs.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/network_namespace.h"
#include "support/temp_folder.h"

int main(int argc, char** argv) {
  if (const std::string why = lumacap::fixtures::EnterOwnNetworkNamespace(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  lumacap::fixtures::RemoveTempFolder();
  return result;
}
