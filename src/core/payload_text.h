#pragma once

#include <cstdint>
#include <string>

#include "core/packet_record.h"

namespace lumacap {

// Renders payload bytes as one line: bytes 33 to 126 as themselves, every
// other byte as "<" + upper-case hex without leading zeros + ">". The result
// never holds a tab, CR or LF. A count of 0 or less gives the empty text.
std::string FormatPayload(const std::uint8_t* bytes, std::int32_t count);

// Appends the rendering to out (the export reuses one buffer for all rows).
void AppendFormattedPayload(std::string& out, const std::uint8_t* bytes, std::int32_t count);

// "Data length: " + n + CR LF + the rendered payload.
std::string PacketDetailText(const listview_data& record);

}  // namespace lumacap
