// Names from captured DNS answers: the name asked for wins over the
// provider's, multicast DNS names itself, and no message of any shape
// crashes, loops or grows without bound.

#include "core/names/dns_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/names/host_names.h"
#include "support/datagram_builder.h"

namespace lumacap {
namespace {

using fixtures::Bytes;

// Writes the value high byte first, the network order that DNS fields use.
void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// A compression pointer has its top two bits set and a 14-bit offset from the start of the
// message: Pointer(12) is C0 0C, the first byte after the 12-byte header, where the first
// question's name begins.
Bytes Pointer(std::uint16_t at) {
  return {static_cast<std::uint8_t>(0xC0 | (at >> 8)), static_cast<std::uint8_t>(at)};
}

// Flags 0x8180 mark a response with recursion desired and available, while 0x0100 marks a query;
// the authority and additional counts are always zero, and the header is 12 bytes.
Bytes Header(std::uint16_t questions, std::uint16_t answers, bool response = true) {
  Bytes b;
  Put16(b, 0x1234);
  Put16(b, response ? 0x8180 : 0x0100);
  Put16(b, questions);
  Put16(b, answers);
  Put16(b, 0);
  Put16(b, 0);
  return b;
}

void Question(Bytes& b, const Bytes& name, std::uint16_t type = 1) {
  b.insert(b.end(), name.begin(), name.end());
  Put16(b, type);
  Put16(b, 1);
}

// The owner, type and class come first, then the 32-bit TTL written as the halves 0 and 300, then
// a data length taken from data. klass lets a test set the multicast cache-flush bit.
void Record(Bytes& b, const Bytes& owner, std::uint16_t type, const Bytes& data,
            std::uint16_t klass = 1) {
  b.insert(b.end(), owner.begin(), owner.end());
  Put16(b, type);
  Put16(b, klass);
  Put16(b, 0);
  Put16(b, 300);
  Put16(b, static_cast<std::uint16_t>(data.size()));
  b.insert(b.end(), data.begin(), data.end());
}

std::vector<std::string> Names(const Bytes& message) {
  std::vector<std::string> out;
  for (const DnsName& n : ParseDnsAnswers(message.data(), message.size())) {
    out.push_back(n.name);
  }
  return out;
}

TEST(DnsAnswers, AnAddressIsNamedAfterTheNameAskedForThroughCnames) {
  Bytes m = Header(1, 4);
  Question(m, fixtures::DnsWireName("www.example.com"));
  // CNAME www.example.com -> edge.cdn.test, A and AAAA of edge.cdn.test,
  // and an A record of an unrelated name.
  Record(m, Pointer(12), 5, fixtures::DnsWireName("edge.cdn.test"));
  // The wire form of edge.cdn.test is 1+4+1+3+1+4+1 = 15 bytes and ends the CNAME's data, so it
  // starts 15 bytes before the end.
  const std::uint16_t edge = static_cast<std::uint16_t>(m.size() - 15);  // the target's name
  Record(m, Pointer(edge), 1, {192, 0, 2, 7});
  Record(m, Pointer(edge), 28, Bytes{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
  Record(m, fixtures::DnsWireName("other.test"), 1, {192, 0, 2, 8});
  const std::vector<DnsName> names = ParseDnsAnswers(m.data(), m.size());
  // The CNAME itself yields no name: the A and AAAA records of edge.cdn.test take the name that
  // was asked for, and other.test keeps its own name.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].name, "www.example.com");
  EXPECT_EQ(names[0].address.version, 4);
  EXPECT_EQ(names[0].address.bytes[3], 7);
  EXPECT_EQ(names[1].name, "www.example.com");
  EXPECT_EQ(names[1].address.version, 6);
  EXPECT_EQ(names[2].name, "other.test");
}

TEST(DnsAnswers, MulticastAnswersNameThemselves) {
  Bytes m = Header(0, 1);
  // Class 0x8001 is class IN with the top (cache-flush) bit set, and the parser must still accept
  // it.
  Record(m, fixtures::DnsWireName("printer.local"), 1, {10, 0, 0, 5}, 0x8001);  // cache-flush bit
  EXPECT_EQ(Names(m), std::vector<std::string>{"printer.local"});
}

TEST(DnsAnswers, HostileMessagesYieldWhatCameBeforeTheFault) {
  Bytes good = Header(1, 1);
  Question(good, fixtures::DnsWireName("a.test"));
  Record(good, Pointer(12), 1, {10, 0, 0, 1});

  // Builds a response with no question that claims `count` answers, followed by the raw bytes
  // given.
  auto with_answers = [](std::uint16_t count, const Bytes& rest) {
    Bytes m = Header(0, count);
    m.insert(m.end(), rest.begin(), rest.end());
    return m;
  };
  Bytes one_answer;
  Record(one_answer, fixtures::DnsWireName("b.test"), 1, {10, 0, 0, 2});
  Bytes self_pointer = with_answers(1, Pointer(12));  // points at itself
  // The owner name at offset 12 is C0 0E, pointing to 14, where C0 0C points back to 12.
  Bytes loop = Header(0, 1);
  // Two pointers that point at each other.
  loop.insert(loop.end(), {0xC0, 14, 0xC0, 12});
  // The message is only 14 bytes, so offset 40 points past its end.
  Bytes forward = with_answers(1, Pointer(40));
  // Five labels of 63 bytes take 5*64+1 = 321 bytes of wire name, more than the 255 a name may
  // have.
  Bytes long_name;
  for (int i = 0; i < 5; ++i) {
    long_name.push_back(63);
    long_name.insert(long_name.end(), 63, 'x');
  }
  long_name.push_back(0);
  Bytes too_long = with_answers(1, long_name);
  Bytes truncated = good;
  // Dropping the last two bytes leaves the A record with 2 of the 4 data bytes its length claims.
  truncated.resize(truncated.size() - 2);
  // 60000 answers are counted but only one is sent, so parsing must stop at the end of the data
  // and keep the one record it read.
  Bytes lying = with_answers(60000, one_answer);
  // Length bytes whose top two bits are 01 are neither a plain label (00) nor a pointer (11).
  Bytes reserved = with_answers(1, {0x40, 1, 'x', 0});
  Bytes query = Header(1, 1, false);
  Question(query, fixtures::DnsWireName("a.test"));
  Record(query, Pointer(12), 1, {10, 0, 0, 1});
  Bytes wrong_size = Header(0, 1);
  Record(wrong_size, fixtures::DnsWireName("c.test"), 1, {10, 0, 0, 3, 4});
  // A first answer of an unknown type whose data is a chain of names, each
  // one label and a pointer to the one before; the second answer is named by
  // the last of them. 200 links make a name longer than any may be.
  auto chained = [](int links) {
    Bytes chain;
    std::uint16_t previous = 0;
    for (int i = 0; i < links; ++i) {
      // After the header, the first answer's name (3 bytes) and fields (10).
      const auto here = static_cast<std::uint16_t>(12 + 3 + 10 + chain.size());
      chain.insert(chain.end(), {1, 'b'});
      // The first link ends its name with a zero byte, and each later link points back to the one
      // before, so chained(3) ends in a name that reads b.b.b. With 200 links the name reaches 400
      // bytes, beyond the 255-byte limit.
      if (i == 0) {
        chain.push_back(0);
      } else {
        const Bytes p = Pointer(previous);
        chain.insert(chain.end(), p.begin(), p.end());
      }
      previous = here;
    }
    Bytes m = Header(0, 2);
    Record(m, fixtures::DnsWireName("z"), 99, chain);
    Record(m, Pointer(previous), 1, {10, 0, 0, 4});
    return m;
  };
  const struct {
    const char* name;
    Bytes message;
    std::vector<std::string> names;
  } cases[] = {
      {"well-formed", good, {"a.test"}},
      {"pointer to itself", self_pointer, {}},
      {"pointer loop", loop, {}},
      {"pointer forward", forward, {}},
      {"name over 255 bytes", too_long, {}},
      {"cut in the last record", truncated, {}},
      {"more answers counted than sent", lying, {"b.test"}},
      {"reserved label kind", reserved, {}},
      {"a query, not a response", query, {}},
      {"A record of 5 bytes", wrong_size, {}},
      {"header only", Header(3, 3), {}},
      {"shorter than a header", Bytes{0x12, 0x34, 0x81}, {}},
      {"a chain of 3 pointers", chained(3), {"b.b.b"}},
      {"a chain of pointers longer than a name", chained(200), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Names(c.message), c.names);
  }
  // A null message of length zero yields no names.
  EXPECT_TRUE(ParseDnsAnswers(nullptr, 0).empty());
}

IpAddress Address(std::uint8_t last) {
  IpAddress a;
  a.bytes[0] = 10;
  a.bytes[3] = last;
  return a;
}

TEST(HostNames, AnswersWinOverLookUpsAndNamesAreShownSafely) {
  HostNames names;
  EXPECT_TRUE(names.WantsLookUp(Address(1)));
  names.Learn(Address(1), "www.example.com", HostNames::Source::DnsAnswer);
  // A reverse lookup arriving after a DNS answer does not replace the answer's name, and a named
  // address wants no further lookup.
  names.Learn(Address(1), "edge-1.provider.test", HostNames::Source::ReverseLookUp);
  EXPECT_EQ(names.NameOf(Address(1)), "www.example.com");
  EXPECT_FALSE(names.WantsLookUp(Address(1)));

  // An address that has been asked about but not answered wants no second lookup and has an empty
  // name meanwhile.
  names.MarkAsked(Address(2));
  EXPECT_FALSE(names.WantsLookUp(Address(2)));
  EXPECT_EQ(names.NameOf(Address(2)), "");
  // The ESC byte and 0xFF in a name from the network come back as hex in angle brackets, not as
  // raw bytes.
  names.Learn(Address(2), std::string("bad\x1b[2Jname\xff", 12), HostNames::Source::ReverseLookUp);
  EXPECT_EQ(names.NameOf(Address(2)), "bad<1B>[2Jname<FF>");

  // A newer answer replaces an older one.
  names.Learn(Address(1), "mail.example.com", HostNames::Source::DnsAnswer);
  EXPECT_EQ(names.NameOf(Address(1)), "mail.example.com");
}

TEST(HostNames, KeepsAtMostItsBound) {
  HostNames names;
  // The counter's four bytes in host order make 2*kLimit distinct addresses; the store must never
  // exceed kLimit and must still hold the newest one.
  for (std::uint32_t n = 0; n < HostNames::kLimit * 2; ++n) {
    IpAddress a;
    std::memcpy(a.bytes.data(), &n, 4);
    names.Learn(a, "host", HostNames::Source::DnsAnswer);
  }
  EXPECT_LE(names.Size(), HostNames::kLimit);
  IpAddress newest;
  const std::uint32_t last = HostNames::kLimit * 2 - 1;
  std::memcpy(newest.bytes.data(), &last, 4);
  EXPECT_EQ(names.NameOf(newest), "host");
}

}  // namespace
}  // namespace lumacap
