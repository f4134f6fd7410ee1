/*
 * Every filter rule goes through MatchRule. A disabled filter keeps everything; otherwise the
 * match decides, inverted in exclude mode.
 */
#include "core/filters/filter_settings.h"

namespace lumacap {

namespace {
// Include mode keeps only matches; exclude mode drops them.
bool MatchRule(bool enabled, bool exclude, bool matches) {
  if (!enabled) return true;
  return exclude ? !matches : matches;
}
}  // namespace

bool IPAddressFilterPasses(const FilterSettings& f, std::uint32_t source,
                           std::uint32_t destination) {
  return MatchRule(f.IPAddressEnabled, f.IPAddressExclude,
                   source == f.IPAddress || destination == f.IPAddress);
}

bool IPAddressFilterPassesIPv6(const FilterSettings& f) {
  return MatchRule(f.IPAddressEnabled, f.IPAddressExclude, false);
}

bool PortFilterPasses(bool enabled, bool exclude, std::uint16_t port, std::uint16_t source_port,
                      std::uint16_t destination_port) {
  return MatchRule(enabled, exclude, source_port == port || destination_port == port);
}

bool PortFilterPassesWithoutPorts(bool enabled, bool exclude) {
  return MatchRule(enabled, exclude, false);
}

}  // namespace lumacap
