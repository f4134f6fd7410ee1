#include "capture/capture_file_problem.h"

#include <pcap/pcap.h>

namespace lumacap {

namespace {

// How libpcap begins the texts we put in words.
constexpr std::string_view kCutPcap = "truncated dump file";
constexpr std::string_view kCutPcapng = "truncated pcapng dump file";
constexpr std::string_view kReadFailed = "error reading dump file: ";
constexpr std::string_view kUnknownFormat = "unknown file format";
// Every capture file begins with four bytes that say which format it is.
constexpr std::string_view kNoMagic = "truncated dump file; tried to read 4 file header bytes, ";

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

}  // namespace

std::string FileOpenProblem(std::string_view libpcap_text) {
  if (StartsWith(libpcap_text, kNoMagic)) {
    const std::string_view got = libpcap_text.substr(kNoMagic.size());
    // Shorter than the four bytes: nothing in it says it is a capture file.
    return std::string(got == "only got 0" ? kFileEmpty : kNotACaptureFile);
  }
  if (libpcap_text == kUnknownFormat) return std::string(kNotACaptureFile);
  // The bytes that name the format are there; the rest of the file's header
  // is not.
  if (StartsWith(libpcap_text, kCutPcap) || StartsWith(libpcap_text, kCutPcapng)) {
    return std::string(kFileCutInHeader);
  }
  // The system's own words: "Is a directory", "Input/output error".
  if (StartsWith(libpcap_text, kReadFailed)) {
    return std::string(libpcap_text.substr(kReadFailed.size()));
  }
  return std::string(libpcap_text);
}

std::string FileReadProblem(std::string_view libpcap_text) {
  if (StartsWith(libpcap_text, kCutPcap) || StartsWith(libpcap_text, kCutPcapng)) {
    return std::string(kFileCutInPacket);
  }
  if (StartsWith(libpcap_text, kReadFailed)) {
    return std::string(libpcap_text.substr(kReadFailed.size()));
  }
  return {};
}

std::string LinkTypeProblem(int link_type) {
  const char* name = pcap_datalink_val_to_name(link_type);
  std::string text = "link type " + std::to_string(link_type);
  if (name != nullptr) text.append(" (").append(name).append(")");
  return text + " is not one Lumacap reads";
}

}  // namespace lumacap
