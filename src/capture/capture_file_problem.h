#pragma once

#include <string>
#include <string_view>

namespace lumacap {

// What is wrong with a capture file, in the words a user of the programs
// reads, from what libpcap says about it. libpcap speaks of its own steps
// ("truncated dump file; tried to read 4 file header bytes, only got 0");
// the person who picked the file wants to know what is the matter with it.

inline constexpr std::string_view kFileEmpty = "the file is empty";
inline constexpr std::string_view kNotACaptureFile = "not a capture file";
inline constexpr std::string_view kFileCutInHeader = "the file is cut short in its header";
inline constexpr std::string_view kFileCutInPacket =
    "the file is cut short in the middle of a packet";

// The problem a file that could not be opened has, from libpcap's text;
// libpcap's text itself when it names no problem known here.
std::string FileOpenProblem(std::string_view libpcap_text);

// The problem a file has whose reading stopped, from libpcap's text; empty
// when it names no problem known here.
std::string FileReadProblem(std::string_view libpcap_text);

// A file of a link type whose frames we cannot read:
// "link type 105 (IEEE802_11) is not one Lumacap reads".
std::string LinkTypeProblem(int link_type);

}  // namespace lumacap
