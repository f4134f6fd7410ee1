/*
 * Keeps names for addresses in two maps under one mutex. Lookups try newer_ and then older_, and
 * Put inserts only into newer_. When newer_ holds kLimit/2 entries, it replaces older_ wholesale.
 * Learn stores the display text of a name. A reverse-look-up name is dropped when a non-empty
 * answer name is already known. MarkAsked stores an empty reverse-look-up entry, so WantsLookUp
 * returns false afterwards.
 */
#include "core/names/host_names.h"

#include "core/display_text.h"
#include "core/names/dns_answers.h"

namespace lumacap {

const HostNames::Entry* HostNames::Find(const IpAddress& address) const {
  if (const auto found = newer_.find(address); found != newer_.end()) return &found->second;
  if (const auto found = older_.find(address); found != older_.end()) return &found->second;
  return nullptr;
}

void HostNames::Put(const IpAddress& address, Entry entry) {
  if (const auto found = newer_.find(address); found != newer_.end()) {
    found->second = std::move(entry);
    return;
  }
  // The rotation drops the whole previous older_ at once, 32768 entries, so at most 65536 are
  // kept.
  if (newer_.size() >= kLimit / 2) {
    older_ = std::move(newer_);
    newer_ = Map{};
  }
  // Erasing from older_ keeps each address in one map only, so Size counts it once.
  older_.erase(address);
  newer_.emplace(address, std::move(entry));
}

std::size_t HostNames::LearnFromAnswer(const std::string& message) {
  const std::vector<DnsName> names =
      ParseDnsAnswers(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  for (const DnsName& found : names) Learn(found.address, found.name, Source::DnsAnswer);
  return names.size();
}

void HostNames::Learn(const IpAddress& address, std::string name, Source source) {
  // Only the display text is stored, never the raw name.
  std::string shown = DisplayText(name, kShown);
  std::lock_guard lock(mutex_);
  if (source == Source::ReverseLookUp) {
    const Entry* known = Find(address);
    if (known != nullptr && known->source == Source::DnsAnswer && !known->name.empty()) return;
  }
  Put(address, Entry{std::move(shown), source});
}

std::string HostNames::NameOf(const IpAddress& address) const {
  std::lock_guard lock(mutex_);
  const Entry* known = Find(address);
  return known != nullptr ? known->name : std::string();
}

bool HostNames::WantsLookUp(const IpAddress& address) const {
  std::lock_guard lock(mutex_);
  return Find(address) == nullptr;
}

void HostNames::MarkAsked(const IpAddress& address) {
  std::lock_guard lock(mutex_);
  if (Find(address) == nullptr) Put(address, Entry{{}, Source::ReverseLookUp});
}

void HostNames::Clear() {
  std::lock_guard lock(mutex_);
  newer_.clear();
  older_.clear();
}

std::size_t HostNames::Size() const {
  std::lock_guard lock(mutex_);
  return newer_.size() + older_.size();
}

}  // namespace lumacap
