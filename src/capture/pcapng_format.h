#pragma once

#include <cstdint>

// The blocks and options of a pcapng file that we write, or read beside
// libpcap (which reads the packets of such a file but not their comments).
namespace lumacap::pcapng {

inline constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
inline constexpr std::uint32_t kInterfaceDescription = 1;
inline constexpr std::uint32_t kObsoletePacket = 2;
inline constexpr std::uint32_t kSimplePacket = 3;
inline constexpr std::uint32_t kEnhancedPacket = 6;

// The section header's byte-order magic, as written in the writer's order.
inline constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;

inline constexpr std::uint16_t kEndOfOptions = 0;
inline constexpr std::uint16_t kComment = 1;
inline constexpr std::uint16_t kUserApplication = 4;  // the section header's writer

// Block bodies, options and packet data are padded to a multiple of four.
constexpr std::uint32_t Padded(std::uint32_t size) { return (size + 3u) & ~3u; }

}  // namespace lumacap::pcapng
