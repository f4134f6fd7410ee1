/*
 * Checks that a named interface exists, letting libpcap's "any" through without a lookup.
 */
#include "capture_helper/interface_name.h"

#include <net/if.h>

namespace lumacap::helper {

bool InterfaceExists(const std::string& name) {
  return name == kAnyInterface || if_nametoindex(name.c_str()) != 0;
}

}  // namespace lumacap::helper
