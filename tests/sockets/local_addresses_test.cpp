/*
 * Tests LocalAddresses: an instance built from given IPv4 and IPv6 lists answers IsLocal for raw
 * address bytes, loopback ranges included, and Refresh replaces those lists with the addresses of
 * the test's own network namespace. The V4 and V6 helpers turn address text into the byte arrays
 * both calls take.
 */
#include "sockets/local_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/network_namespace.h"

namespace lumacap::sockets {
namespace {

LocalAddresses::V4 V4(const char* text) {
  LocalAddresses::V4 a{};
  EXPECT_EQ(inet_pton(AF_INET, text, a.data()), 1);
  return a;
}

LocalAddresses::V6 V6(const char* text) {
  LocalAddresses::V6 a{};
  EXPECT_EQ(inet_pton(AF_INET6, text, a.data()), 1);
  return a;
}

TEST(LocalAddresses, OwnAddressesAndLoopbackRangesAreLocal) {
  const LocalAddresses local({V4("192.0.2.10")}, {V6("2001:db8::10"), V6("fe80::1")});
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"192.0.2.10", true},
      {"192.0.2.11", false},
      {"127.0.0.1", true},
      {"127.255.1.2", true},
      {"128.0.0.1", false},
      {"2001:db8::10", true},
      {"2001:db8::11", false},
      {"fe80::1", true},
      {"::1", true},
      {"::", false},
      {"::ffff:192.0.2.10", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    // Text with a colon is IPv6; IsLocal takes the family as the number 4 or 6, not as AF_INET or
    // AF_INET6.
    if (std::string_view(c.address).find(':') == std::string_view::npos) {
      EXPECT_EQ(local.IsLocal(4, V4(c.address).data()), c.local);
    } else {
      EXPECT_EQ(local.IsLocal(6, V6(c.address).data()), c.local);
    }
  }
  const std::uint8_t bytes[16] = {192, 0, 2, 10};
  // A family number other than 4 or 6 is never local, even for bytes that begin with an own IPv4
  // address.
  EXPECT_FALSE(local.IsLocal(5, bytes));
}

TEST(LocalAddresses, RefreshReadsTheNamespacesAddresses) {
  // The test's namespace holds lo alone: 127.0.0.1, and ::1 with IPv6.
  LocalAddresses local({V4("192.0.2.10")}, {});
  ASSERT_EQ(local.Refresh(), 0);
  EXPECT_EQ(local.v4(), std::vector<LocalAddresses::V4>{V4("127.0.0.1")});
  // The address given at construction no longer counts after Refresh: the lists are replaced, not
  // added to.
  EXPECT_FALSE(local.IsLocal(4, V4("192.0.2.10").data()));
  if (fixtures::Ipv6Unavailable().empty()) {
    EXPECT_EQ(local.v6(), std::vector<LocalAddresses::V6>{V6("::1")});
  }
}

}  // namespace
}  // namespace lumacap::sockets
