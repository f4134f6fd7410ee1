#pragma once

#include <string>
#include <vector>

namespace lumacap {

// An interface a live capture can open: it is up and holds an IPv4 address.
struct CaptureInterface {
  std::string name;
  std::vector<std::string> addresses;  // dotted IPv4 addresses, in the system's order
  bool loopback = false;
};

// The interfaces that are up and hold an IPv4 address, each once, in the
// order the system lists them. Empty when the list cannot be read.
std::vector<CaptureInterface> ListCaptureInterfaces();

}  // namespace lumacap
