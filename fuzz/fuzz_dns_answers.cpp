// Arbitrary bytes as a captured DNS answer: parsing never crashes, never
// loops, returns no more names than the message could hold, and every name
// stays within a DNS name's bound; the names table shows them escaped.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/names/dns_answers.h"
#include "core/names/host_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumacap;
  const std::vector<DnsName> names = ParseDnsAnswers(data, size);
  // Each A or AAAA record takes at least 12 bytes of fields and data.
  if (names.size() > size / 12) std::abort();
  for (const DnsName& n : names) {
    if (n.name.empty() || n.name.size() > 255) std::abort();
    if (n.address.version != 4 && n.address.version != 6) std::abort();
  }
  HostNames table;
  table.LearnFromAnswer(std::string(reinterpret_cast<const char*>(data), size));
  for (const DnsName& n : names) {
    for (const char c : table.NameOf(n.address)) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
    }
  }
  return 0;
}
