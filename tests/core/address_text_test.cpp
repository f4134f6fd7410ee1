#include "core/decoders/address_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <random>

namespace lumacap {
namespace {

TEST(AddressText, Ipv4AgreesWithInetNtop) {
  // Octets of every length, drawn from few values so that the same address
  // comes again, now and then after others took its place among the
  // recently written texts.
  std::mt19937 rng(4);
  const std::uint8_t picks[] = {0, 1, 9, 10, 99, 100, 127, 255};
  for (int n = 0; n < 50000; ++n) {
    std::uint8_t address[4];
    for (std::uint8_t& octet : address) {
      const std::uint32_t r = rng();
      octet = r % 9 == 8 ? static_cast<std::uint8_t>(r >> 8) : picks[r % 8];
    }
    char expected[INET_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET, address, expected, sizeof expected), nullptr);
    AddressText text;
    text.append("left over");
    AppendIPv4Text(text, address);
    ASSERT_EQ(text.view(), expected);
  }
}

TEST(AddressText, Ipv6AgreesWithInetNtop) {
  // Groups drawn mostly from zero, 0xffff and small values, so every run
  // shape and both embedded-IPv4 forms come up often, and the same address
  // comes again, now and then after others took its place among the
  // recently written texts.
  std::mt19937 rng(6);
  const std::uint16_t picks[] = {0, 0, 0, 0xFFFF, 1, 0x0A00, 0xFE80};
  for (int n = 0; n < 50000; ++n) {
    std::uint8_t address[16];
    for (int g = 0; g < 8; ++g) {
      const std::uint32_t r = rng();
      const std::uint16_t v = r % 8 == 7 ? static_cast<std::uint16_t>(r >> 8) : picks[r % 7];
      address[2 * g] = static_cast<std::uint8_t>(v >> 8);
      address[2 * g + 1] = static_cast<std::uint8_t>(v);
    }
    char expected[INET6_ADDRSTRLEN];
    ASSERT_NE(inet_ntop(AF_INET6, address, expected, sizeof expected), nullptr);
    AddressText text;
    AppendIPv6Text(text, address);
    ASSERT_EQ(text.view(), expected);
  }
}

}  // namespace
}  // namespace lumacap
