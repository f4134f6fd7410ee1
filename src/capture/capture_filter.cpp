/*
 * Turns the user's capture filter into BPF code and sets it on a libpcap handle.
 * CompileCaptureFilter refuses oversize or NUL-bearing input, wraps the expression through
 * KernelFilterFor when only IP is wanted, and hands anything the user wrote to CompileBounded,
 * replacing each non-compiled outcome's message with one for the user. CompileFailure maps a
 * status to a SetupError code; SetCaptureFilter chains compile, failure mapping and
 * pcap_setfilter; CaptureFilterError runs the same compile on a dead Ethernet handle to check an
 * expression without capturing.
 */
#include "capture/capture_filter.h"

#include <cerrno>
#include <memory>
#include <vector>

namespace lumacap {

namespace {

// Frees a compiled program however the function that holds it ends.
struct ProgramGuard {
  bpf_program& program;
  ~ProgramGuard() { pcap_freecode(&program); }
};

}  // namespace

std::string CaptureFilterTooComplexText() {
  // The shift gives whole MiB: 512 << 20 bytes shifted right by 20 is 512.
  return "the capture filter is too complex to compile: it needs more than " +
         std::to_string(kCaptureFilterCompileMemory >> 20) +
         " MiB of memory (use fewer terms, e.g. a net or a portrange in place of many hosts or "
         "ports)";
}

std::string CaptureFilterTooSlowText() {
  return "compiling the capture filter took longer than " +
         std::to_string(kCaptureFilterCompileSeconds) +
         " s: it is too complex (use fewer terms), or a host name in it does not resolve";
}

bool HasCaptureFilter(std::string_view expression) {
  return expression.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

std::string KernelFilterFor(const std::string& expression, std::string_view exclusion) {
  // Worked: expression "tcp" with exclusion "not port 22" gives "(ip or ip6) and not port 22 and
  // (tcp)". With no exclusion the result is first "ip or ip6", then reset below to "(ip or ip6)
  // and (tcp)". With no expression it stays "ip or ip6" or "(ip or ip6) and EXCLUSION".
  std::string filter = exclusion.empty() ? "ip or ip6" : "(ip or ip6) and ";
  filter.append(exclusion);
  if (HasCaptureFilter(expression)) {
    // The parentheses are added only when something follows, so the protocol pair stays grouped
    // under the "and".
    if (exclusion.empty()) filter = "(ip or ip6)";
    filter.append(" and (").append(expression).append(")");
  }
  return filter;
}

CompileStatus CompileCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                                   bpf_program& program, std::string& message, int cancel_fd,
                                   std::string_view exclusion) {
  program = {};
  if (expression.size() > kMaxCaptureFilter) {
    message = "the capture filter is longer than " + std::to_string(kMaxCaptureFilter) + " bytes";
    return CompileStatus::Refused;
  }
  // The compiler takes a C string: what follows a NUL would silently vanish.
  if (expression.find('\0') != std::string::npos) {
    message = "the capture filter contains a NUL byte";
    return CompileStatus::Refused;
  }
  const std::string filter = only_ip ? KernelFilterFor(expression, exclusion) : expression;
  // Tests the user's expression, not `filter`: an exclusion alone still takes this unbounded path.
  if (!HasCaptureFilter(expression)) {
    // Our own fixed filter (or none): nothing of the user's to bound, and the
    // capture helper compiles it while it still holds its capability, where
    // it starts no process.
    if (pcap_compile(handle, &program, filter.c_str(), 1, PCAP_NETMASK_UNKNOWN) == 0) {
      return CompileStatus::Compiled;
    }
    message = pcap_geterr(handle);
    return CompileStatus::Refused;
  }
  std::vector<std::string> filters;
  // Order matters: CompileBounded keeps only the last compile's code, so the bare expression is
  // checked first and the wrapped filter must come last.
  if (only_ip) filters.push_back(expression);
  filters.push_back(filter);
  const CompileStatus status = CompileBounded(
      handle, filters, {kCaptureFilterCompileSeconds * 1000, kCaptureFilterCompileMemory},
      cancel_fd, program, message);
  switch (status) {
    case CompileStatus::TooComplex:
      message = CaptureFilterTooComplexText();
      break;
    case CompileStatus::TooSlow:
      message = CaptureFilterTooSlowText();
      break;
    case CompileStatus::Cancelled:
      message = "compiling the capture filter was cancelled";
      break;
    case CompileStatus::Failed:
      // The message from CompileBounded names the system call that failed, such as "fork(): ...".
      message = "cannot compile the capture filter: " + message;
      break;
    case CompileStatus::Refused:
      if (message.empty()) message = "libpcap refused the capture filter without a reason";
      break;
    case CompileStatus::Compiled:
      break;
  }
  return status;
}

SetupError CompileFailure(CompileStatus status, const std::string& message) {
  // Refused and Failed keep PCAP_ERROR; only the three bounded outcomes get an errno value.
  std::int32_t code = PCAP_ERROR;
  if (status == CompileStatus::TooComplex) code = ENOMEM;
  if (status == CompileStatus::TooSlow) code = ETIMEDOUT;
  if (status == CompileStatus::Cancelled) code = ECANCELED;
  return Failure("pcap_compile()", code, message);
}

bool SetCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                      SetupError& error, int cancel_fd, std::string_view exclusion) {
  bpf_program program{};
  std::string message;
  const CompileStatus status =
      CompileCaptureFilter(handle, expression, only_ip, program, message, cancel_fd, exclusion);
  if (status != CompileStatus::Compiled) {
    error = CompileFailure(status, message);
    return false;
  }
  // From here the program is freed on both returns, whether pcap_setfilter succeeds or not.
  const ProgramGuard guard{program};
  if (pcap_setfilter(handle, &program) != 0) {
    error = Failure("pcap_setfilter()", PCAP_ERROR, pcap_geterr(handle));
    return false;
  }
  return true;
}

std::string CaptureFilterError(const std::string& expression, int cancel_fd) {
  struct Closer {
    void operator()(pcap_t* handle) const { pcap_close(handle); }
  };
  // A dead handle opens no device and needs no privilege; Ethernet with a 65535-byte snapshot
  // length gives the link type the check compiles for.
  const std::unique_ptr<pcap_t, Closer> handle(pcap_open_dead(DLT_EN10MB, 65535));
  if (!handle) return "pcap_open_dead() failed";
  bpf_program program{};
  std::string message;
  if (CompileCaptureFilter(handle.get(), expression, true, program, message, cancel_fd) !=
      CompileStatus::Compiled) {
    return message;
  }
  // Only the verdict is wanted, so the compiled code is freed at once.
  pcap_freecode(&program);
  return {};
}

}  // namespace lumacap
