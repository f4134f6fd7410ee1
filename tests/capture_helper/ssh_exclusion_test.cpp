// SSH_CONNECTION reaches a program that holds a capability: only what
// inet_pton and a number parse make of it may reach the filter.
#include "capture_helper/ssh_exclusion.h"

#include <gtest/gtest.h>

#include <string>

namespace lumacap::helper {
namespace {

TEST(SshExclusion, LeavesOutExactlyTheConnectionNamed) {
  struct Case {
    const char* value;
    const char* filter;  // nullptr: refused
  };
  const Case cases[] = {
      {"10.0.0.2 51234 10.0.0.1 22",
       "not (tcp and host 10.0.0.2 and port 51234 and host 10.0.0.1 and port 22)"},
      {"2001:db8:0:0::2 40000 2001:db8::1 2222",
       "not (tcp and host 2001:db8::2 and port 40000 and host 2001:db8::1 and port 2222)"},
      {"127.0.0.1 1 127.0.0.1 65535",
       "not (tcp and host 127.0.0.1 and port 1 and host 127.0.0.1 and port 65535)"},
      {"", nullptr},
      {"10.0.0.2 51234 10.0.0.1", nullptr},
      {"10.0.0.2 51234 10.0.0.1 22 extra", nullptr},
      {"10.0.0.2  51234 10.0.0.1 22", nullptr},
      {"10.0.0.2 51234 10.0.0.1 22 ", nullptr},
      {"10.0.0.2\t51234 10.0.0.1 22", nullptr},
      {"10.0.0.2 0 10.0.0.1 22", nullptr},
      {"10.0.0.2 65536 10.0.0.1 22", nullptr},
      {"10.0.0.2 +22 10.0.0.1 22", nullptr},
      {"10.0.0.2 0x16 10.0.0.1 22", nullptr},
      {"10.0.0.2 22 10.0.0.1 000022", nullptr},
      {"web1 22 10.0.0.1 22", nullptr},
      {"10.0.0.2) or (tcp 22 10.0.0.1 22", nullptr},
      {"10.0.0.2 22 10.0.0.1 22) or (tcp", nullptr},
      {"010.0.0.2 22 10.0.0.1 22", nullptr},
      {"fe80::1%eth0 22 10.0.0.1 22", nullptr},
  };
  for (const Case& c : cases) {
    const SshExclusion got = ParseSshConnection(c.value);
    if (c.filter == nullptr) {
      EXPECT_TRUE(got.filter.empty()) << c.value << " gave " << got.filter;
      EXPECT_NE(got.error.find("SSH_CONNECTION"), std::string::npos) << c.value;
    } else {
      EXPECT_EQ(got.filter, c.filter) << c.value;
      EXPECT_EQ(got.error, "") << c.value;
    }
  }
  // -X: every connection between the client and the server's SSH port.
  EXPECT_EQ(ParseSshConnection("10.0.0.2 51234 10.0.0.1 22", true).filter,
            "not (tcp and host 10.0.0.2 and host 10.0.0.1 and port 22)");
  EXPECT_TRUE(ParseSshConnection("10.0.0.2 51234 10.0.0.1", true).filter.empty());
  EXPECT_NE(ParseSshConnection(nullptr).error.find("not set"), std::string::npos);
  // A value far longer than any connection's is not even read to its end.
  const std::string long_value(100000, '1');
  EXPECT_TRUE(ParseSshConnection(long_value.c_str()).filter.empty());
}

}  // namespace
}  // namespace lumacap::helper
