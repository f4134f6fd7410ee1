#include "capture/capture_source.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "capture/link_layer.h"
#include "core/atomic_file_writer.h"

namespace lumacap {

namespace {

// The kernel filter: only IPv4 reaches user space, so a busy IPv6 or ARP
// network costs us nothing.
constexpr const char* kFilter = "ip";

constexpr std::size_t kFileBufferBytes = 1024 * 1024;

SetupError Failure(std::string_view step, std::int32_t code, std::string_view reason) {
  SetupError error;
  error.code = code != 0 ? code : PCAP_ERROR;
  error.text.reserve(step.size() + 8 + reason.size());
  error.text.append(step).append(" ERROR: ").append(reason);
  return error;
}

// errno where the failing libpcap call left one, else its status code.
std::int32_t CodeAfter(int status) {
  return errno != 0 ? errno : (status != 0 ? status : PCAP_ERROR);
}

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

struct ReadContext {
  CaptureSource* source;
  CaptureSource::Sink sink;
  void* user;
};

}  // namespace

std::optional<std::string> ChooseDefaultInterface(const std::vector<HostAddress>& addresses) {
  std::optional<std::string> other;
  std::optional<std::string> loopback;
  for (const HostAddress& a : addresses) {
    if (!a.up) continue;
    (a.loopback ? loopback : other) = a.interface;
  }
  return other ? other : loopback;
}

CaptureSource::CaptureSource(pcap_t* handle, std::string name, bool is_file)
    : handle_(handle), name_(std::move(name)), is_file_(is_file) {}

CaptureSource::~CaptureSource() {
  if (handle_ != nullptr) pcap_close(handle_);
}

std::unique_ptr<CaptureSource> CaptureSource::OpenLive(const std::string& interface,
                                                       SetupError& error) {
  std::string name = interface;
  if (name.empty()) {
    ifaddrs* list = nullptr;
    errno = 0;
    if (getifaddrs(&list) != 0) {
      const int code = errno;
      error = Failure("getifaddrs()", code, ErrnoText(code));
      return nullptr;
    }
    std::vector<HostAddress> addresses;
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
      if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
      std::string owner = a->ifa_name;
      // An address label ("eth0:1") names the interface before the colon;
      // Linux interface names cannot contain one.
      owner = owner.substr(0, owner.find(':'));
      addresses.push_back(
          {owner, (a->ifa_flags & IFF_UP) != 0, (a->ifa_flags & IFF_LOOPBACK) != 0});
    }
    freeifaddrs(list);
    std::optional<std::string> chosen = ChooseDefaultInterface(addresses);
    if (!chosen) {
      error = Failure("getifaddrs()", EADDRNOTAVAIL, "no interface that is up has an IPv4 address");
      return nullptr;
    }
    name = *chosen;
  }

  char errbuf[PCAP_ERRBUF_SIZE] = {};
  errno = 0;
  pcap_t* handle = pcap_create(name.c_str(), errbuf);
  if (handle == nullptr) {
    error = Failure("pcap_create()", CodeAfter(PCAP_ERROR), errbuf);
    return nullptr;
  }
  std::unique_ptr<CaptureSource> source(new CaptureSource(handle, name, false));

  // These fail only on an activated handle; checked all the same.
  struct Setting {
    const char* step;
    int status;
  };
  const Setting settings[] = {
      {"pcap_set_snaplen()",
       pcap_set_snaplen(handle, static_cast<int>(kMaxDatagram + kMaxLinkHeader))},
      {"pcap_set_promisc()", pcap_set_promisc(handle, 1)},
      // Block mode with a short buffer time-out: a wake-up per batch, not per
      // datagram, yet no datagram waits longer than the time-out.
      {"pcap_set_timeout()", pcap_set_timeout(handle, kTimeoutMs)},
      {"pcap_set_buffer_size()", pcap_set_buffer_size(handle, kBufferBytes)},
  };
  for (const Setting& s : settings) {
    if (s.status != 0) {
      error = Failure(s.step, s.status, pcap_statustostr(s.status));
      return nullptr;
    }
  }

  errno = 0;
  const int status = pcap_activate(handle);
  // A positive status is a warning (promiscuous mode not supported, say): the
  // capture works.
  if (status < 0) {
    error = Failure("pcap_activate()", CodeAfter(status), ActivateText(handle, status));
    return nullptr;
  }
  if (!source->SelectLinkType(error)) return nullptr;

  bpf_program program{};
  if (pcap_compile(handle, &program, kFilter, 1, PCAP_NETMASK_UNKNOWN) != 0) {
    error = Failure("pcap_compile()", PCAP_ERROR, pcap_geterr(handle));
    return nullptr;
  }
  const int set = pcap_setfilter(handle, &program);
  pcap_freecode(&program);
  if (set != 0) {
    error = Failure("pcap_setfilter()", PCAP_ERROR, pcap_geterr(handle));
    return nullptr;
  }
  return source;
}

std::unique_ptr<CaptureSource> CaptureSource::OpenFile(const std::string& path, SetupError& error) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* handle = nullptr;
  std::unique_ptr<char[]> file_buffer;
  if (path == "-") {
    errno = 0;
    handle = pcap_open_offline(path.c_str(), errbuf);
    if (handle == nullptr) {
      error = Failure("pcap_open_offline()", CodeAfter(PCAP_ERROR), errbuf);
      return nullptr;
    }
  } else {
    // Our own stream with a large buffer: libpcap's default one would cost a
    // read() for every few datagrams of a large file.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
      const int code = errno;
      error = Failure("fopen()", code, path + ": " + ErrnoText(code));
      return nullptr;
    }
    // glibc ignores the size unless it is given the buffer too.
    file_buffer = std::make_unique<char[]>(kFileBufferBytes);
    std::setvbuf(file, file_buffer.get(), _IOFBF, kFileBufferBytes);
    errno = 0;
    // On success the handle owns the stream and closes it.
    handle = pcap_fopen_offline(file, errbuf);
    if (handle == nullptr) {
      const std::int32_t code = CodeAfter(PCAP_ERROR);
      std::fclose(file);
      error = Failure("pcap_fopen_offline()", code, errbuf);
      return nullptr;
    }
  }
  std::unique_ptr<CaptureSource> source(new CaptureSource(handle, path, true));
  source->file_buffer_ = std::move(file_buffer);
  if (!source->SelectLinkType(error)) return nullptr;
  return source;
}

bool CaptureSource::SelectLinkType(SetupError& error) {
  link_type_ = pcap_datalink(handle_);
  if (LinkTypeSupported(link_type_)) return true;
  if (!is_file_) {
    // Some interfaces offer several link types; take one we can read.
    int* types = nullptr;
    const int count = pcap_list_datalinks(handle_, &types);
    for (int i = 0; i < count; ++i) {
      if (LinkTypeSupported(types[i]) && pcap_set_datalink(handle_, types[i]) == 0) {
        link_type_ = types[i];
        break;
      }
    }
    if (count > 0) pcap_free_datalinks(types);
    if (LinkTypeSupported(link_type_)) return true;
  }
  error = Failure("pcap_datalink()", PCAP_ERROR,
                  "link type " + LinkTypeName(link_type_) + " is not supported");
  return false;
}

void CaptureSource::OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  auto* context = reinterpret_cast<ReadContext*>(user);
  CaptureSource& self = *context->source;
  const std::optional<LinkPayload> found = FindIPv4Datagram(self.link_type_, bytes, header->caplen);
  if (!found) {
    ++self.link_skipped_;
    return;
  }
  const std::size_t captured = found->captured < kMaxDatagram ? found->captured : kMaxDatagram;
  context->sink(context->user, bytes + found->offset, captured,
                CaptureTime{static_cast<std::int64_t>(header->ts.tv_sec),
                            static_cast<std::int32_t>(header->ts.tv_usec)});
}

CaptureSource::ReadStatus CaptureSource::Read(int max_frames, Sink sink, void* user) {
  ReadContext context{this, sink, user};
  const int n = pcap_dispatch(handle_, max_frames, &CaptureSource::OnFrame,
                              reinterpret_cast<u_char*>(&context));
  if (n == PCAP_ERROR_BREAK) return ReadStatus::Interrupted;
  if (n < 0) {
    last_error_ = std::string("pcap_dispatch() ERROR: ") + pcap_geterr(handle_);
    return ReadStatus::Error;
  }
  // A file at its end reads nothing; a live read returns nothing on a time-out.
  if (n == 0 && is_file_) return ReadStatus::End;
  return ReadStatus::Frames;
}

void CaptureSource::BreakLoop() { pcap_breakloop(handle_); }

std::uint64_t CaptureSource::KernelDropped() {
  if (is_file_) return 0;
  pcap_stat stats{};
  // libpcap keeps the totals since activation; a failed query keeps the last.
  if (pcap_stats(handle_, &stats) == 0) {
    kernel_dropped_ = std::uint64_t{stats.ps_drop} + std::uint64_t{stats.ps_ifdrop};
  }
  return kernel_dropped_;
}

}  // namespace lumacap
