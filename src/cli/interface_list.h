#pragma once

#include <functional>
#include <string>
#include <vector>

#include "capture/host_interfaces.h"

namespace lumacap {

// The interfaces of these addresses that can capture, one a line, numbered
// from 1, each with its IPv4 addresses, the one a capture without -i opens
// marked: "1.eth0 [192.168.1.5, 10.0.0.7] (default)". Empty when none can.
std::string InterfaceListing(const std::vector<HostAddress>& addresses);

// What -i names, as the usual capture tools read it: the interface of that
// name, or, for a whole number that is no interface's name, the interface
// that InterfaceListing shows under that number.
struct InterfaceChoice {
  bool ok = false;
  std::string name;   // the interface to open
  std::string error;  // why not: "there is no interface number 9"
};

// `exists` says whether the system has an interface of that name; the
// addresses are read only when the argument is a number that names none.
InterfaceChoice ChooseInterface(const std::string& argument,
                                const std::function<bool(const std::string&)>& exists,
                                const std::function<std::vector<HostAddress>()>& addresses);

}  // namespace lumacap
