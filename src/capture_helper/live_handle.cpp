#include "capture_helper/live_handle.h"

#include <cerrno>

#include "capture/capture_filter.h"
#include "capture/link_layer.h"

namespace lumacap::helper {

namespace {

// libpcap's own text for a failed activation: its message when it wrote one,
// completed by the meaning of the status where that message alone is vague.
std::string ActivateText(pcap_t* handle, int status) {
  std::string detail = pcap_geterr(handle);
  std::string meaning = pcap_statustostr(status);
  if (detail.empty()) return meaning;
  if (status == PCAP_ERROR || detail.find(meaning) != std::string::npos) return detail;
  return meaning + " (" + detail + ")";
}

std::string LinkTypeName(int link_type) {
  const char* name = pcap_datalink_val_to_name(link_type);
  std::string text = name != nullptr ? name : "unknown";
  return text + " (" + std::to_string(link_type) + ")";
}

// Keeps or picks a link type whose frames the parent can read: some
// interfaces offer several.
bool SelectLinkType(pcap_t* handle, SetupFailure& failure) {
  int link_type = pcap_datalink(handle);
  if (LinkTypeSupported(link_type)) return true;
  int* types = nullptr;
  const int count = pcap_list_datalinks(handle, &types);
  for (int i = 0; i < count; ++i) {
    if (LinkTypeSupported(types[i]) && pcap_set_datalink(handle, types[i]) == 0) {
      link_type = types[i];
      break;
    }
  }
  if (count > 0) pcap_free_datalinks(types);
  if (LinkTypeSupported(link_type)) return true;
  failure = Failure("pcap_datalink()", PCAP_ERROR,
                    "link type " + LinkTypeName(link_type) + " is not supported");
  return false;
}

}  // namespace

PcapHandle OpenLiveHandle(const std::string& interface, SetupFailure& failure) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  errno = 0;
  PcapHandle handle(pcap_create(interface.c_str(), errbuf));
  if (!handle) {
    failure = Failure("pcap_create()", CodeAfter(PCAP_ERROR), errbuf);
    return nullptr;
  }
  pcap_t* h = handle.get();

  // These fail only on an activated handle; checked all the same.
  struct Setting {
    const char* step;
    int status;
  };
  const Setting settings[] = {
      {"pcap_set_snaplen()", pcap_set_snaplen(h, static_cast<int>(kMaxDatagram + kMaxLinkHeader))},
      {"pcap_set_promisc()", pcap_set_promisc(h, 1)},
      // Block mode with a short buffer time-out: a wake-up per batch, not per
      // datagram, yet no datagram waits longer than the time-out.
      {"pcap_set_timeout()", pcap_set_timeout(h, kTimeoutMs)},
      {"pcap_set_buffer_size()", pcap_set_buffer_size(h, kBufferBytes)},
  };
  for (const Setting& s : settings) {
    if (s.status != 0) {
      failure = Failure(s.step, s.status, pcap_statustostr(s.status));
      return nullptr;
    }
  }

  errno = 0;
  const int status = pcap_activate(h);
  // A positive status is a warning (promiscuous mode not supported, say): the
  // capture works.
  if (status < 0) {
    failure = Failure("pcap_activate()", CodeAfter(status), ActivateText(h, status));
    return nullptr;
  }
  if (!SelectLinkType(h, failure)) return nullptr;

  // The kernel filter: only IPv4 and IPv6 reach user space, so ARP and the
  // like on a busy network cost nothing. The user's expression joins it later, once no
  // privilege is left.
  if (!SetCaptureFilter(h, {}, true, failure)) return nullptr;
  return handle;
}

}  // namespace lumacap::helper
