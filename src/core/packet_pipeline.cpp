#include "core/packet_pipeline.h"

#include <array>
#include <string_view>

#include "core/byte_reader.h"
#include "core/decoders/decoders.h"

namespace lumacap {

namespace {

constexpr std::size_t kMinIPv4Header = 20;

// The decimal text of every octet, so an address costs four table look-ups
// instead of four number conversions.
struct OctetText {
  char digits[3];
  std::uint8_t length;
};
constexpr auto kOctets = [] {
  std::array<OctetText, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    OctetText& t = table[v];
    if (v >= 100) t.digits[t.length++] = static_cast<char>('0' + v / 100);
    if (v >= 10) t.digits[t.length++] = static_cast<char>('0' + v / 10 % 10);
    t.digits[t.length++] = static_cast<char>('0' + v % 10);
  }
  return table;
}();

void AppendDotted(FixedText<16>& out, const std::uint8_t* address) {
  out.clear();
  for (int i = 0; i < 4; ++i) {
    const OctetText& t = kOctets[address[i]];
    if (i != 0) out.append(".");
    out.append(std::string_view(t.digits, t.length));
  }
}

}  // namespace

PacketPipeline::PacketPipeline(PacketList& list, const FilterSettings& filters, HandOff hand_off)
    : list_(list), filters_(&filters), hand_off_(std::move(hand_off)) {}

PacketOutcome PacketPipeline::Decode(const std::uint8_t* bytes, std::size_t captured,
                                     CaptureTime when) {
  const FilterSettings& f = *filters_;
  // The address filter needs only the two address words; it runs before any
  // work is spent on the datagram.
  if (bytes == nullptr || captured < kMinIPv4Header) return PacketOutcome::Malformed;
  if (!IPAddressFilterPasses(f, read_raw32(bytes, 12), read_raw32(bytes, 16))) {
    return PacketOutcome::Filtered;
  }
  Datagram d;
  d.bytes = bytes;
  d.captured = captured;
  d.header_length = static_cast<std::size_t>(bytes[0] & 0x0F) * 4;
  d.total_length = read_be16(bytes, 2);
  // No valid IPv4 header is shorter than 20 bytes, and one that was not
  // received whole cannot be decoded.
  if (d.header_length < kMinIPv4Header || d.header_length > captured) {
    return PacketOutcome::Malformed;
  }
  const std::uint8_t protocol = bytes[9];
  if (!ProtocolFilterPasses(f, protocol)) return PacketOutcome::Filtered;

  record_.Reset();
  record_.Length = d.total_length;
  DecodeResult result = DecodeResult::Store;
  switch (protocol) {
    case 1:
      record_.Protocol.append("ICMP");
      result = DecodeICMP(d, f, record_);
      break;
    case 2:
      record_.Protocol.append("IGMP");
      result = DecodeIGMP(d, f, record_);
      break;
    case 6:
      record_.Protocol.append("TCP");
      result = DecodeTCP(d, f, record_);
      break;
    case 17:
      record_.Protocol.append("UDP");
      result = DecodeUDP(d, f, record_);
      break;
    default:
      record_.Protocol.append("(").append_uint(protocol).append(")");
      record_.SetPayload(nullptr, 0);
      break;
  }
  if (result == DecodeResult::Reject) return PacketOutcome::Filtered;
  if (result == DecodeResult::Malformed) return PacketOutcome::Malformed;

  // Only rows that will be stored pay for the time and address texts.
  time_format_.Format(when, record_.TimeStamp);
  AppendDotted(record_.Source, bytes + 12);
  AppendDotted(record_.Destination, bytes + 16);
  return PacketOutcome::Stored;
}

PacketOutcome PacketPipeline::ProcessPacket(const std::uint8_t* bytes, std::size_t captured,
                                            CaptureTime when) noexcept {
  ++counters_.received;
  PacketOutcome outcome;
  try {
    outcome = Decode(bytes, captured, when);
    if (outcome == PacketOutcome::Stored) {
      const std::int32_t count = list_.StoreAndTrim(listview_data(record_));
      if (count < 0) {
        outcome = PacketOutcome::Malformed;  // lost for lack of memory
      } else {
        packet_count_ = count;
      }
    }
  } catch (...) {
    // Out of memory while building the record: the datagram is lost, the
    // capture goes on.
    outcome = PacketOutcome::Malformed;
  }
  switch (outcome) {
    case PacketOutcome::Stored: ++counters_.stored; break;
    case PacketOutcome::Filtered: ++counters_.filtered; break;
    case PacketOutcome::Malformed: ++counters_.malformed; break;
  }
  if (outcome == PacketOutcome::Stored && hand_off_) {
    try {
      hand_off_(packet_count_);
    } catch (...) {
      // A failing hand-off costs its own datagram's view update, nothing more.
    }
  }
  return outcome;
}

}  // namespace lumacap
