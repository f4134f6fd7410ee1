#include "capture/capture_filter.h"

#include <memory>

namespace lumacap {

namespace {

// Frees a compiled program however the function that holds it ends.
struct ProgramGuard {
  bpf_program& program;
  ~ProgramGuard() { pcap_freecode(&program); }
};

bool Compile(pcap_t* handle, const std::string& filter, bpf_program& program,
             std::string& message) {
  // No netmask: only "ip broadcast" needs one, and it says so.
  if (pcap_compile(handle, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0) return true;
  message = pcap_geterr(handle);
  return false;
}

}  // namespace

bool HasCaptureFilter(std::string_view expression) {
  return expression.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

std::string KernelFilterFor(const std::string& expression) {
  if (!HasCaptureFilter(expression)) return "ip or ip6";
  return "(ip or ip6) and (" + expression + ")";
}

bool CompileCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                          bpf_program& program, std::string& message) {
  program = {};
  if (expression.size() > kMaxCaptureFilter) {
    message = "the capture filter is longer than " + std::to_string(kMaxCaptureFilter) + " bytes";
    return false;
  }
  // The compiler takes a C string: what follows a NUL would silently vanish.
  if (expression.find('\0') != std::string::npos) {
    message = "the capture filter contains a NUL byte";
    return false;
  }
  if (!only_ip) return Compile(handle, expression, program, message);
  if (HasCaptureFilter(expression)) {
    bpf_program alone{};
    if (!Compile(handle, expression, alone, message)) return false;
    pcap_freecode(&alone);
  }
  return Compile(handle, KernelFilterFor(expression), program, message);
}

bool SetCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                      SetupError& error) {
  bpf_program program{};
  std::string message;
  if (!CompileCaptureFilter(handle, expression, only_ip, program, message)) {
    error = Failure("pcap_compile()", PCAP_ERROR, message);
    return false;
  }
  const ProgramGuard guard{program};
  if (pcap_setfilter(handle, &program) != 0) {
    error = Failure("pcap_setfilter()", PCAP_ERROR, pcap_geterr(handle));
    return false;
  }
  return true;
}

std::string CaptureFilterError(const std::string& expression) {
  struct Closer {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
  };
  const std::unique_ptr<pcap_t, Closer> handle(pcap_open_dead(DLT_EN10MB, 65535));
  if (!handle) return "pcap_open_dead() failed";
  bpf_program program{};
  std::string message;
  if (!CompileCaptureFilter(handle.get(), expression, true, program, message)) return message;
  pcap_freecode(&program);
  return {};
}

}  // namespace lumacap
