// Every test in a binary built with this main runs inside a network
// namespace of its own, holding only a loopback interface that is up: live
// captures see exactly the traffic the tests send, and none of it can leave
// the machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "built_helper.h"
#include "support/network_namespace.h"
#include "support/temp_folder.h"

int main(int argc, char** argv) {
  if (const std::string why = lumacap::fixtures::EnterOwnNetworkNamespace(); !why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  if (lumacap::test::UseBuiltCaptureHelper().empty()) {
    std::fprintf(stderr, "cannot copy the capture helper\n");
    return 1;
  }
  // Time stamps of capture files are shown in local time; fix the zone.
  setenv("TZ", "UTC", 1);
  tzset();
  ::testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  lumacap::fixtures::RemoveTempFolder();
  return result;
}
