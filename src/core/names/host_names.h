#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/stats/traffic_key.h"

namespace lumacap {

// Names of addresses, learnt from captured DNS answers first and from
// reverse look-ups after: a name from an answer is what the user's programs
// asked for, so a reverse look-up's never replaces it. At most kLimit names
// are kept; once that many were learnt, the older half goes. Thread-safe.
class HostNames {
 public:
  static constexpr std::size_t kLimit = 1 << 16;

  enum class Source : std::uint8_t { DnsAnswer, ReverseLookUp };

  // Learns the names a captured DNS response (its UDP payload) gives.
  // Returns how many it gave.
  std::size_t LearnFromAnswer(const std::string& message);
  void Learn(const IpAddress& address, std::string name, Source source);

  // The name shown for the address, escaped for one line; empty when none
  // is known.
  std::string NameOf(const IpAddress& address) const;
  // Whether a reverse look-up for the address is still worth asking: no name
  // from an answer, and not asked before.
  bool WantsLookUp(const IpAddress& address) const;
  void MarkAsked(const IpAddress& address);

  void Clear();
  std::size_t Size() const;

  // The longest name shown, in bytes.
  static constexpr std::size_t kShown = 255;

 private:
  struct Entry {
    std::string name;  // shown text; empty: asked, no answer yet
    Source source = Source::DnsAnswer;
  };
  using Map = std::unordered_map<IpAddress, Entry, IpAddressHash>;
  const Entry* Find(const IpAddress& address) const;
  void Put(const IpAddress& address, Entry entry);

  mutable std::mutex mutex_;
  Map newer_;
  Map older_;
};

}  // namespace lumacap
