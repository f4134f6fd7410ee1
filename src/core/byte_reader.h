#pragma once

#include <cstddef>
#include <cstdint>

namespace lumacap {

// Big-endian field reads. Callers check once that offset + width lies within
// the captured bytes; these helpers do no checking of their own.
inline std::uint8_t read_u8(const std::uint8_t* bytes, std::size_t offset) { return bytes[offset]; }

inline std::uint16_t read_be16(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline std::uint32_t read_be32(const std::uint8_t* bytes, std::size_t offset) {
  return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
         (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

// An address word as it stands in the header (network order in memory),
// the form inet_addr() returns and the filter compares against.
inline std::uint32_t read_raw32(const std::uint8_t* bytes, std::size_t offset) {
  std::uint32_t v;
  auto* out = reinterpret_cast<std::uint8_t*>(&v);
  for (int i = 0; i < 4; ++i) out[i] = bytes[offset + static_cast<std::size_t>(i)];
  return v;
}

}  // namespace lumacap
