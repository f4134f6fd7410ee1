#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "capture/bounded_compile.h"
#include "capture/setup_error.h"

namespace lumacap {

// The user's capture filter: an expression in libpcap's filter language.
// Shared by the capture layer and the capture helper: it needs nothing but
// libpcap and POSIX.

// The longest expression accepted: far beyond anything a person writes, and
// a bound on what an unprivileged caller can make the capture helper hold.
inline constexpr std::size_t kMaxCaptureFilter = std::size_t{1} << 20;

// Whether the expression filters at all: empty or only blanks (which libpcap
// reads as "everything") is no filter.
bool HasCaptureFilter(std::string_view expression);

// The kernel filter of a live capture: "ip or ip6" without an expression,
// else "(ip or ip6) and (EXPR)", so that whatever the user asks for, only
// IPv4 and IPv6 traffic reaches the program. An exclusion (a filter of our
// own making, such as the one that leaves out the SSH connection a capture
// travels on) comes between the two: "(ip or ip6) and EXCLUSION and (EXPR)".
std::string KernelFilterFor(const std::string& expression, std::string_view exclusion = {});

// How long compiling an expression may take, and how much memory, in the
// programs and in the capture helper alike. The helper's whole set-up must
// end well within the time the programs wait for it, so that its own words
// say why a filter was refused.
inline constexpr int kCaptureFilterCompileSeconds = 8;
inline constexpr std::size_t kCaptureFilterCompileMemory = std::size_t{512} << 20;

// Why an expression was refused when its compile ran out of memory, or of
// time.
std::string CaptureFilterTooComplexText();
std::string CaptureFilterTooSlowText();

// Compiles the expression for the link type of `handle`: the kernel filter
// of a live capture when `only_ip`, else the expression alone. The
// expression must compile by itself first: "tcp) or (arp" would otherwise
// close the parenthesis around it and let any frame through. A filter is
// compiled in a child process within the bounds above (see CompileBounded),
// and `cancel_fd` (if not -1) ends the wait for it at once when it becomes
// readable. Anything but Compiled sets `message`: libpcap's own text, why
// the expression was refused before it reached the compiler (too long, a NUL
// byte), or which bound it ran into.
CompileStatus CompileCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                                   bpf_program& program, std::string& message, int cancel_fd = -1,
                                   std::string_view exclusion = {});

// A compile that did not succeed as the set-up step "pcap_compile()": its
// message with ENOMEM (too complex), ETIMEDOUT (too slow), ECANCELED, or
// libpcap's own status.
SetupError CompileFailure(CompileStatus status, const std::string& message);

// CompileCaptureFilter, then the program set on the handle. A failure
// names its step: "pcap_compile()" or "pcap_setfilter()".
bool SetCaptureFilter(pcap_t* handle, const std::string& expression, bool only_ip,
                      SetupError& error, int cancel_fd = -1, std::string_view exclusion = {});

// Why a live capture with this expression would not start: empty when
// libpcap compiles the kernel filter for Ethernet, else its message. Needs
// no privilege and opens nothing; names in the expression are looked up.
// Bounded and cancellable as CompileCaptureFilter.
std::string CaptureFilterError(const std::string& expression, int cancel_fd = -1);

}  // namespace lumacap
