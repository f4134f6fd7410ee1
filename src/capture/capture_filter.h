#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "capture/setup_error.h"

namespace lumacap {

// The user's capture filter: an expression in libpcap's filter language.
// Shared by the capture layer and the capture helper: it needs nothing but
// libpcap.

// The longest expression accepted: far beyond anything a person writes, and
// a bound on what an unprivileged caller can make the capture helper hold.
inline constexpr std::size_t kMaxCaptureFilter = std::size_t{1} << 20;

// Whether the expression filters at all: empty or only blanks (which libpcap
// reads as "everything") is no filter.
bool HasCaptureFilter(std::string_view expression);

// The kernel filter of a live capture: "ip or ip6" without an expression,
// else "(ip or ip6) and (EXPR)", so that whatever the user asks for, only
// IPv4 and IPv6 traffic reaches the program.
std::string KernelFilterFor(const std::string& expression);

// Compiles the expression for the link type of `handle`: the kernel filter
// of a live capture when `only_ip`, else the expression alone. The
// expression must compile by itself first: "tcp) or (arp" would otherwise
// close the parenthesis around it and let any frame through. False with
// `message` set (libpcap's own text, or why the expression was refused
// before it reached the compiler: too long, a NUL byte).
bool CompileCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                          bpf_program& program, std::string& message);

// CompileCaptureFilter, then the program set on the handle. A failure
// names its step: "pcap_compile()" or "pcap_setfilter()".
bool SetCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                      SetupError& error);

// Why a live capture with this expression would not start: empty when
// libpcap compiles the kernel filter for Ethernet, else its message. Needs
// no privilege and opens nothing; names in the expression are looked up.
std::string CaptureFilterError(const std::string& expression);

}  // namespace lumacap
