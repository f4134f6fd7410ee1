#pragma once

#include <optional>
#include <string>
#include <vector>

// The host's IPv4 addresses as the system lists them: the one listing both
// the automatic interface rule (in the capture helper) and the Interface menu
// are built on. Needs only the C library, so the capture helper compiles it
// too.

namespace lumacap {

// One IPv4 address of the host.
struct HostAddress {
  std::string interface;  // the interface holding it ("eth0" for the label "eth0:1")
  bool up = false;
  bool loopback = false;
  std::string address;  // dotted ("192.168.1.10")
};

// Every IPv4 address of the host, interfaces that are down included, in the
// order the system lists them. Empty with `error` set to the errno of the
// failed call when the list cannot be read; `error` is 0 otherwise.
std::vector<HostAddress> ListHostAddresses(int& error);

// An interface a live capture can open: it is up and holds an IPv4 address.
struct CaptureInterface {
  std::string name;
  std::vector<std::string> addresses;  // dotted IPv4 addresses, in the system's order
  bool loopback = false;
};

// The interfaces of these addresses that are up, each once, in the order
// their first address comes.
std::vector<CaptureInterface> CaptureInterfacesOf(const std::vector<HostAddress>& addresses);

// CaptureInterfacesOf the host's addresses. Empty when the list cannot be
// read.
std::vector<CaptureInterface> ListCaptureInterfaces();

// The interface a capture opens when none was named: the one holding the
// last IPv4 address of an interface that is up, loopback ones only when there
// is no other. Nothing when no such address exists.
std::optional<std::string> ChooseDefaultInterface(const std::vector<HostAddress>& addresses);

}  // namespace lumacap
