#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/stats/traffic_key.h"

namespace lumacap {

// An address and the name a DNS answer gave it.
struct DnsName {
  IpAddress address;
  std::string name;  // labels joined by ".", as they came (shown through DisplayText)
};

// The addresses a DNS response (a UDP payload, DNS or multicast DNS) gives
// names to: every A and AAAA answer, named by the name that was asked for
// when the answer follows from it (directly or through CNAME answers), by
// the answer's own name otherwise. Anything that is not a well-formed
// response yields what was read before the fault; the message is read as
// hostile input: names are bounded (255 bytes), compression pointers point
// only backwards, and no count is trusted beyond the message's end.
std::vector<DnsName> ParseDnsAnswers(const std::uint8_t* message, std::size_t size);

}  // namespace lumacap
