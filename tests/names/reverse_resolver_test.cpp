// Reverse look-ups against a DNS server the test starts on 127.0.0.1 in its
// own network namespace: answers arrive as names, an answer captured from
// the traffic stays first, hostile names are shown escaped, and a server
// that never answers changes nothing but an empty name.

#include "names/reverse_resolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/dns_test_server.h"

namespace lumacap {
namespace {

using fixtures::DnsTestServer;

IpAddress Address(const char* text) {
  IpAddress out;
  if (::inet_pton(AF_INET, text, out.bytes.data()) == 1) {
    out.version = 4;
  } else {
    ::inet_pton(AF_INET6, text, out.bytes.data());
    out.version = 6;
  }
  return out;
}

// Waits (boundedly) until the condition holds.
template <typename Condition>
bool Eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ReverseResolver, AnswersBecomeNamesAndCapturedAnswersStayFirst) {
  DnsTestServer server;
  ASSERT_EQ(server.Problem(), "");
  server.AddPtr(DnsTestServer::PtrName("192.0.2.7"), "seven.example.test");
  server.AddPtr(DnsTestServer::PtrName("2001:db8::7"), "six.example.test");
  server.AddPtr(DnsTestServer::PtrName("192.0.2.8"), "provider-reverse.test");
  server.AddPtr(DnsTestServer::PtrName("192.0.2.9"), std::string("evil\x1b]0;x\x07name"));

  HostNames names;
  names.Learn(Address("192.0.2.8"), "www.example.test", HostNames::Source::DnsAnswer);
  ReverseResolver resolver(names, server.Address());
  ASSERT_EQ(resolver.Problem(), "");
  for (const char* a : {"192.0.2.7", "2001:db8::7", "192.0.2.8", "192.0.2.9", "192.0.2.10"}) {
    resolver.Ask(Address(a));
  }
  // Asked once: a second Ask of the same address sends nothing more.
  resolver.Ask(Address("192.0.2.7"));

  // 192.0.2.8 had its name from a captured answer: it is not asked.
  ASSERT_TRUE(Eventually([&] { return resolver.Ended() == 4; }));
  EXPECT_EQ(resolver.Answered(), 2u);
  EXPECT_EQ(server.NamesAsked(), 4u);
  EXPECT_EQ(names.NameOf(Address("192.0.2.7")), "seven.example.test");
  EXPECT_EQ(names.NameOf(Address("2001:db8::7")), "six.example.test");
  EXPECT_EQ(names.NameOf(Address("192.0.2.8")), "www.example.test");
  // A name with control bytes is refused as no host name; NXDOMAIN gives
  // none. Neither address is asked again.
  for (const char* a : {"192.0.2.9", "192.0.2.10"}) {
    EXPECT_EQ(names.NameOf(Address(a)), "") << a;
    EXPECT_FALSE(names.WantsLookUp(Address(a))) << a;
  }
}

TEST(ReverseResolver, AServerThatNeverAnswersLeavesNamesEmptyAndStopsAtOnce) {
  DnsTestServer server;
  ASSERT_EQ(server.Problem(), "");
  server.SetSilent(true);
  HostNames names;
  {
    ReverseResolver resolver(names, server.Address());
    // Far more than the queue holds: the rest are dropped, not queued.
    for (int n = 0; n < 3000; ++n) {
      IpAddress a;
      a.bytes = {10, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n), 1};
      resolver.Ask(a);
    }
    ASSERT_TRUE(Eventually([&] { return server.Questions() > 0; }));
    // Never more at once than the bound, whatever is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LE(server.NamesAsked(), static_cast<std::size_t>(ReverseResolver::kInFlight));
    EXPECT_EQ(resolver.Answered(), 0u);
  }  // the destructor cancels what is in flight
  EXPECT_LE(names.Size(), ReverseResolver::kQueued + ReverseResolver::kInFlight);
  EXPECT_EQ(names.NameOf(Address("10.0.0.1")), "");
}

TEST(ReverseResolver, ABadServerListIsSaidAndAsksNothing) {
  HostNames names;
  ReverseResolver resolver(names, "not an address");
  EXPECT_NE(resolver.Problem(), "");
  resolver.Ask(Address("192.0.2.7"));
  EXPECT_TRUE(names.WantsLookUp(Address("192.0.2.7")));
}

}  // namespace
}  // namespace lumacap
