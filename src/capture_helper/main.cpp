// lumacap-capture: the only Lumacap program that holds a capability
// (installed root:lumacap, mode 0750, cap_net_raw+ep). It opens the live
// capture, gives up every privilege, and streams what it captures to the
// program that started it.
//
//   lumacap-capture [-i INTERFACE] [-f] [-x | -X]
//
// Without -i it opens the interface holding the host's last IPv4 address on
// an interface that is up (loopback only when there is no other); "any" is
// libpcap's pseudo-interface for all of them.
//
// With -f a capture filter expression in libpcap's language comes on
// standard input, read to its end (at most 1 MiB); the kernel filter is then
// "(ip or ip6) and (EXPR)" instead of "ip or ip6". Without -f standard input
// is not read.
//
// With -x (a capture started over SSH on another host) the connection that
// SSH_CONNECTION names ("CLIENT_IP CLIENT_PORT SERVER_IP SERVER_PORT") is
// left out: "(ip or ip6) and not (tcp and host A and port P and host B and
// port Q) [and (EXPR)]". Otherwise every datagram streamed would make more
// traffic to capture. The value is parsed strictly (addresses through
// inet_pton and inet_ntop, ports as numbers); a missing or malformed one is
// refused ("error 22 ...", exit status 2): none of its text reaches the
// filter.
//
// The order of work, each step before the next:
//  1. Descriptors 0-2 made usable for their direction (/dev/null where one
//     is closed or open the wrong way), every other one closed, the
//     environment cleared (SSH_CONNECTION kept aside first, bounded), SIGPIPE ignored,
//     SIGTERM/SIGINT/SIGHUP handled.
//  2. The command line checked: it comes from an unprivileged caller.
//  3. The live handle opened and activated, link type and kernel filter set:
//     the only work done with the capability.
//  4. Every privilege given up (real user and group ids, capability sets,
//     no_new_privs) and checked to be gone; then the parent-death signal is
//     armed, and if the parent is already gone the helper ends.
//  5. With -f, the filter expression read, compiled and set. It is hostile
//     input, so it reaches libpcap's compiler only now, and in a child
//     process bounded in time and memory (8 s, 512 MiB): an expression that
//     needs more is refused with its own error line, well before the program
//     that started us gives up waiting. Setting a filter on an open handle
//     needs no privilege. A stop signal while it is read ends the helper at
//     once.
//  6. The capture streamed until a stop signal, the parent's death, a
//     closed standard output or a read failure. After SIGINT or SIGHUP (a
//     person at a terminal) the frames the kernel still holds are read and
//     written first: they arrive within one buffer time-out. SIGTERM, with
//     which the program ends a capture it no longer reads (and the
//     parent-death signal), ends at once.
//
// Standard output: a pcap stream (file header, then one record per frame
// with the link type, snapshot length and kernel time stamps of the handle),
// written in large blocks and flushed 10 ms after the first frame that has
// not left yet (at once after a quiet spell).
// Never to a terminal.
//
// Standard error: one line per event, at most 1000 bytes, any byte outside
// printable ASCII written as \xHH (a backslash as \\):
//   opened IFNAME     the capture is open, privileges are gone, the stream
//                     header follows
//   error CODE TEXT   set-up failed (CODE: a decimal errno, or libpcap's
//                     status where the system set none); a filter that does
//                     not compile is "pcap_compile() ERROR: " + libpcap's text
//                     (or why it was refused: too complex, too slow)
//   dropped N         the kernel's drop count since the capture opened, when
//                     it changed (at most every 250 ms) and once at the end
//   failed TEXT       reading or writing failed during the capture
//
// Exit status: 0 after a stop signal, the parent's death or a reader that
// closed standard output (no error line then); 1 after "error" or "failed";
// 2 when the command line is refused ("error 22 ..."), standard output being
// a terminal included.
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_filter.h"
#include "capture_helper/command_line.h"
#include "capture_helper/default_interface.h"
#include "capture_helper/filter_expression.h"
#include "capture_helper/interface_name.h"
#include "capture_helper/live_handle.h"
#include "capture_helper/pcap_stream.h"
#include "capture_helper/privileges.h"
#include "capture_helper/process_start.h"
#include "capture_helper/ssh_exclusion.h"
#include "capture_helper/status_line.h"
#include "capture_helper/stop_signals.h"

using namespace lumacap::helper;

namespace {

int Refuse(const std::string& text) {
  ReportError(EINVAL, text);
  return 2;
}

int Fail(const SetupFailure& failure) {
  ReportError(failure.code, failure.text);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // 1. Nothing inherited is trusted.
  if (!OpenStandardDescriptors()) return 1;
  CloseInheritedDescriptors();
  // Kept aside, bounded, before the environment goes; parsed only if -x asks.
  std::optional<std::string> ssh_connection;
  if (const char* value = getenv(kSshConnectionVariable)) {
    ssh_connection = std::string(value, strnlen(value, kMaxSshConnection + 1));
  }
  ForgetEnvironment();
  InstallStopHandlers();
  const pid_t parent = getppid();

  // 2. The command line.
  std::vector<std::string_view> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ParsedCommandLine parsed = ParseCommandLine(args);
  if (!parsed.ok) return Refuse("usage: " + parsed.error + " (" + std::string(kUsage) + ")");
  std::string interface = parsed.options.interface;
  if (parsed.options.interface_given) {
    if (const auto bad = CheckInterfaceName(interface)) return Refuse(*bad);
  }
  std::string exclusion;
  if (parsed.options.exclude_ssh) {
    const SshExclusion parsed_connection = ParseSshConnection(
        ssh_connection ? ssh_connection->c_str() : nullptr, parsed.options.exclude_client_ssh);
    if (!parsed_connection.error.empty()) return Refuse(parsed_connection.error);
    exclusion = parsed_connection.filter;
  }
  if (isatty(STDOUT_FILENO)) {
    return Refuse("usage: standard output is a terminal; the capture stream is binary");
  }
  if (!parsed.options.interface_given) {
    SetupFailure failure;
    std::optional<std::string> chosen = DefaultInterface(failure);
    if (!chosen) return Fail(failure);
    interface = *chosen;
  } else if (!InterfaceExists(interface)) {
    return Fail({ENODEV, "no such interface: " + interface});
  }

  // 3. The capture, opened with the capability.
  SetupFailure failure;
  const PcapHandle handle = OpenLiveHandle(interface, failure);
  if (!handle) return Fail(failure);

  // 4. No privilege from here on.
  if (const auto dropped = DropPrivileges()) return Fail(*dropped);
  // Armed after the credential change, which disarms it.
  if (prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) {
    const int code = errno;
    return Fail(Failure("prctl(PR_SET_PDEATHSIG)", code, ErrnoText(code)));
  }
  // The parent died before the signal was armed: nobody to stream to.
  if (getppid() != parent) return 0;

  // 5. The user's capture filter, compiled without any privilege.
  std::string expression;
  if (parsed.options.filter_on_stdin) {
    std::optional<std::string> read = ReadFilterExpression(STDIN_FILENO, failure);
    if (!read) return StopRequested() ? 0 : Fail(failure);
    expression = std::move(*read);
  }
  if ((lumacap::HasCaptureFilter(expression) || !exclusion.empty()) &&
      !lumacap::SetCaptureFilter(handle.get(), expression, true, failure, -1, exclusion)) {
    return Fail(failure);
  }

  // 6. The stream.
  BreakOnStop(handle.get());
  PrepareStandardOutput();
  const int status = StreamCapture(handle.get(), interface);
  BreakOnStop(nullptr);
  return status;
}
