/*
 * Turns conversations and endpoints into rows of text cells, one per column of
 * ConversationHeaders() or EndpointHeaders(), and sorts them largest first. Name and program cells
 * come from optional tables and stay empty without them. The folded "other" lines use the same
 * count cells under a label in the first column. Ties in the sorts fall to the addresses, so the
 * order does not change between calls.
 */
#include "core/stats/stats_rows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/decoders/address_text.h"
#include "core/decoders/protocol_table.h"
#include "core/names/host_names.h"
#include "core/program_table.h"

namespace lumacap {

namespace {

std::string Number(std::uint64_t value) { return std::to_string(value); }

std::string TimeText(CaptureTime when) {
  TimeStampFormatter format;
  FixedText<16> text;
  format.Format(when, text);
  return std::string(text.view());
}

std::string Seconds(CaptureTime from, CaptureTime to) {
  const double seconds =
      static_cast<double>(to.sec - from.sec) + static_cast<double>(to.usec - from.usec) / 1e6;
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", std::max(seconds, 0.0));
  return text;
}

std::string PortText(const Conversation& c, bool a) {
  // A key without ports leaves the port cell empty rather than showing 0.
  if (!c.key.has_ports) return {};
  return Number(a ? c.key.port_a : c.key.port_b);
}

std::string NameText(const HostNames* names, const IpAddress& address) {
  return names != nullptr ? names->NameOf(address) : std::string();
}

std::uint64_t Bytes(const Conversation& c) { return c.a_to_b.bytes + c.b_to_a.bytes; }
std::uint64_t Datagrams(const Conversation& c) { return c.a_to_b.datagrams + c.b_to_a.datagrams; }
std::uint64_t Bytes(const EndpointCount& e) { return e.sent.bytes + e.received.bytes; }
std::uint64_t Datagrams(const EndpointCount& e) { return e.sent.datagrams + e.received.datagrams; }

}  // namespace

const std::vector<std::string>& ConversationHeaders() {
  // Built on the first call. Its 16 columns are filled in this order by ConversationCells and
  // OtherConversationsCells.
  static const std::vector<std::string> headers{
      "Address A", "Name A",     "Port A",       "Address B",     "Name B",    "Port B",
      "Protocol",  "Datagrams",  "Bytes",        "Datagrams A→B", "Bytes A→B", "Datagrams B→A",
      "Bytes B→A", "First seen", "Duration (s)", "Program"};
  return headers;
}

const std::vector<std::string>& EndpointHeaders() {
  static const std::vector<std::string> headers{
      "Address",        "Host name",  "Datagrams",          "Bytes",
      "Datagrams sent", "Bytes sent", "Datagrams received", "Bytes received"};
  return headers;
}

std::string IpAddressText(const IpAddress& address) {
  AddressText text;
  // Any version other than 4 is written as IPv6.
  if (address.version == 4) {
    AppendIPv4Text(text, address.bytes.data());
  } else {
    AppendIPv6Text(text, address.bytes.data());
  }
  return std::string(text.view());
}

std::string ProtocolText(std::uint8_t version, std::uint8_t protocol) {
  // IPv4 protocol numbers and IPv6 next-header numbers are looked up in separate tables.
  const ProtocolRow& row = version == 4 ? ProtocolFor(protocol) : IPv6ProtocolFor(protocol);
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about a literal
  // added to a temporary string at -O2 and above.
  if (IsOtherProtocols(row)) return std::string("(").append(Number(protocol)).append(")");
  return std::string(row.name);
}

namespace {

// A conversation line's counts and times, after its ends and protocol.
void AppendCounts(std::vector<std::string>& cells, const Conversation& c) {
  // Eight cells, Datagrams through Duration (s): the totals both ways, then each direction, then
  // the first time seen and the span to the last.
  cells.insert(cells.end(), {Number(Datagrams(c)), Number(Bytes(c)), Number(c.a_to_b.datagrams),
                             Number(c.a_to_b.bytes), Number(c.b_to_a.datagrams),
                             Number(c.b_to_a.bytes), TimeText(c.first), Seconds(c.first, c.last)});
}

}  // namespace

std::vector<std::string> ConversationCells(const Conversation& c, const HostNames* names,
                                           const ProgramTable* programs) {
  std::string program;
  if (programs != nullptr) {
    // When programs is missing, or Get gives nothing for the number, the Program cell stays empty.
    if (const auto info = programs->Get(c.program)) program = info->text;
  }
  const IpAddress a = c.key.A();
  const IpAddress b = c.key.B();
  // Seven cells for the two ends and the protocol come first. AppendCounts adds eight and the
  // program adds one, making the 16 header columns.
  std::vector<std::string> cells{IpAddressText(a),
                                 NameText(names, a),
                                 PortText(c, true),
                                 IpAddressText(b),
                                 NameText(names, b),
                                 PortText(c, false),
                                 ProtocolText(c.key.version, c.key.protocol)};
  AppendCounts(cells, c);
  cells.push_back(std::move(program));
  return cells;
}

std::vector<std::string> OtherConversationsCells(const TrafficSnapshot& s) {
  // Seven empty cells stand for the ends and protocol, and only the first gets a label, e.g.
  // "other (10000 conversations)".
  std::vector<std::string> cells(7);
  cells[0] =
      std::string("other (").append(Number(s.folded_conversations)).append(" conversations)");
  AppendCounts(cells, s.other);
  // The Program cell stays empty, since Fold never sets a program on the other line.
  cells.emplace_back();
  return cells;
}

std::vector<std::string> EndpointCells(const IpAddress& address, const EndpointCount& e,
                                       const HostNames* names) {
  return {IpAddressText(address),       NameText(names, address),
          Number(Datagrams(e)),         Number(Bytes(e)),
          Number(e.sent.datagrams),     Number(e.sent.bytes),
          Number(e.received.datagrams), Number(e.received.bytes)};
}

std::vector<std::string> OtherEndpointsCells(const EndpointCount& e) {
  // The same eight columns as EndpointCells, with the label in place of the address and no name.
  return {"other",
          {},
          Number(Datagrams(e)),
          Number(Bytes(e)),
          Number(e.sent.datagrams),
          Number(e.sent.bytes),
          Number(e.received.datagrams),
          Number(e.received.bytes)};
}

void SortLargestFirst(std::vector<Conversation>& conversations) {
  std::sort(conversations.begin(), conversations.end(),
            [](const Conversation& x, const Conversation& y) {
              if (Bytes(x) != Bytes(y)) return Bytes(x) > Bytes(y);
              if (Datagrams(x) != Datagrams(y)) return Datagrams(x) > Datagrams(y);
              // Equal sizes fall to the key's raw bytes, end A's address first. Keys from one
              // table differ, so the order is total.
              return std::memcmp(&x.key, &y.key, sizeof x.key) < 0;
            });
}

void SortLargestFirst(std::vector<std::pair<IpAddress, EndpointCount>>& endpoints) {
  std::sort(endpoints.begin(), endpoints.end(), [](const auto& x, const auto& y) {
    if (Bytes(x.second) != Bytes(y.second)) return Bytes(x.second) > Bytes(y.second);
    if (Datagrams(x.second) != Datagrams(y.second)) {
      return Datagrams(x.second) > Datagrams(y.second);
    }
    // IPv4 comes before IPv6, then the address bytes decide in order.
    if (x.first.version != y.first.version) return x.first.version < y.first.version;
    return x.first.bytes < y.first.bytes;
  });
}

}  // namespace lumacap
