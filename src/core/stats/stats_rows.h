#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/stats/traffic_stats.h"

namespace lumacap {

class HostNames;
class ProgramTable;

// The columns of the conversations and endpoints tables, as both programs
// show them, copy them and save them.
const std::vector<std::string>& ConversationHeaders();
const std::vector<std::string>& EndpointHeaders();

// The text of an address as the list shows it.
std::string IpAddressText(const IpAddress& address);
// "TCP", "UDP", "ICMP", ..., or "(N)" as the list shows other protocols.
std::string ProtocolText(std::uint8_t version, std::uint8_t protocol);

// A conversation's cells in the order of ConversationHeaders(): its program
// from `programs` (none without), its ends' names from `names` (none
// without).
std::vector<std::string> ConversationCells(const Conversation& conversation, const HostNames* names,
                                           const ProgramTable* programs);
std::vector<std::string> OtherConversationsCells(const TrafficSnapshot& snapshot);
std::vector<std::string> EndpointCells(const IpAddress& address, const EndpointCount& count,
                                       const HostNames* names);
std::vector<std::string> OtherEndpointsCells(const EndpointCount& count);

// Largest first: by bytes both ways, then by datagrams, then by address.
void SortLargestFirst(std::vector<Conversation>& conversations);
void SortLargestFirst(std::vector<std::pair<IpAddress, EndpointCount>>& endpoints);

}  // namespace lumacap
