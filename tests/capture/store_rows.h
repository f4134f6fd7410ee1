/*
 * Copies every stored record out of a PacketList into plain Row values so tests can compare
 * strings and numbers. Rows takes the list's lock once and holds it until it returns, so the count
 * and the records read under it belong to the same state.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/packet_list.h"

namespace lumacap::test {

inline std::string PayloadOf(const std::uint8_t* data, std::int32_t length) {
  // A null pointer or a length of zero or less gives an empty string; for example, length -1 gives
  // "".
  if (data == nullptr || length <= 0) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

// A stored record copied out of the store, so tests compare plain values.
struct Row {
  std::string time, source, destination, protocol, info, payload;
  std::int32_t length = 0;
  int source_index = 0;  // which of the capture's sources
};

inline std::vector<Row> Rows(const PacketList& list) {
  std::vector<Row> rows;
  PacketList::Locked locked = list.LockList();
  for (std::int32_t i = 0; i < locked.Count(); ++i) {
    const listview_data* r = locked.Get(i);
    const TZQPacketData data = r->Data();
    // The braced values follow Row's field order: the six strings, then length, then source_index.
    rows.push_back({std::string(r->TimeStamp()), std::string(r->Source()),
                    std::string(r->Destination()), std::string(r->Protocol()),
                    std::string(r->Info()), PayloadOf(data.GetData(), data.GetDataLength()),
                    r->Length(), r->SourceIndex()});
  }
  return rows;
}

}  // namespace lumacap::test
