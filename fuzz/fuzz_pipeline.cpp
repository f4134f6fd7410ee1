// Arbitrary bytes as a captured datagram, under every filter combination the
// first input byte selects; the datagram is the rest (IPv4, or IPv6 when its
// version nibble says 6).
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/packet_list.h"
#include "core/packet_pipeline.h"
#include "core/payload_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumacap;
  static PacketList list;
  FilterSettings filters;
  if (size > 0) {
    const std::uint8_t sel = data[0];
    filters.ProtocolOther = sel & 1;
    filters.TCPPortEnabled = sel & 2;
    filters.TCPPortExclude = sel & 4;
    filters.UDPPortEnabled = sel & 8;
    filters.UDPPortExclude = sel & 16;
    filters.IPAddressEnabled = sel & 32;
    filters.IPAddressExclude = sel & 64;
    filters.TCPPort = 80;
    filters.UDPPort = 53;
    ++data;
    --size;
  }
  // Copy into a buffer of exactly the captured size, so a read past it is
  // caught by AddressSanitizer.
  std::vector<std::uint8_t> datagram(data, data + size);
  PacketPipeline pipeline(list, filters);
  pipeline.ProcessPacket(datagram.empty() ? nullptr : datagram.data(), datagram.size(),
                         CaptureTime{1700000000, 123456});
  auto locked = list.LockList();
  if (const listview_data* r = locked.Get(locked.Count() - 1)) {
    (void)PacketDetailText(*r);
  }
  return 0;
}
