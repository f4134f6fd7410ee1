#include "cli/cli_app.h"

#include <fcntl.h>
#include <net/if.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "capture/pcap_record_writer.h"
#include "capture/pcap_stream_writer.h"
#include "capture/read_account.h"
#include "capture/remote_target.h"
#include "cli/cli_options.h"
#include "cli/interface_list.h"
#include "cli/row_printer.h"
#include "cli/stats_report.h"
#include "core/atomic_file_writer.h"
#include "core/export/export_file.h"
#include "core/names/host_names.h"
#include "core/same_file.h"
#include "core/settings/settings_file.h"
#include "lumacap/version.h"
#include "sockets/local_addresses.h"
#include "sockets/program_namer.h"

namespace lumacap {

namespace {

// How often the main thread looks at the capture and prints the rows that
// are waiting.
constexpr std::chrono::milliseconds kTick{100};

void WriteStderr(const std::string& text) {
  // Standard error is unbuffered; one write keeps the lines together.
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Nowhere left to report it.
  }
}

void PrintError(const std::string& line) { WriteStderr(line + "\n"); }

// Writes all of the text, waiting for the output as long as it takes; a
// stop signal ends the wait (the write fails with EINTR). Returns the errno
// of the failed write, or 0.
int WriteWhole(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// SIGINT and SIGTERM end a capture. The handler only notes the signal and
// wakes the main thread's poll() through a pipe. It is installed without
// SA_RESTART, so that it also ends a write() to standard output that waits
// after all (the main thread writes only what poll() said fits, but another
// writer on the same pipe may have taken the room).
volatile std::sig_atomic_t g_stop_signal = 0;
int g_stop_pipe = -1;

extern "C" void NoteStopSignal(int signal_number) {
  const int saved = errno;
  g_stop_signal = signal_number;
  const char byte = 1;
  if (g_stop_pipe >= 0 && ::write(g_stop_pipe, &byte, 1) < 0) {
    // Full: the main thread is woken already.
  }
  errno = saved;
}

class StopSignals {
 public:
  StopSignals() {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      read_fd_ = fds[0];
      g_stop_pipe = fds[1];
    }
    struct sigaction action {};
    action.sa_handler = NoteStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &old_int_);
    ::sigaction(SIGTERM, &action, &old_term_);
  }
  ~StopSignals() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
    if (g_stop_pipe >= 0) ::close(g_stop_pipe);
    g_stop_pipe = -1;
    if (read_fd_ >= 0) ::close(read_fd_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  static sigset_t Set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
  }

  bool Caught() const { return g_stop_signal != 0; }
  int fd() const { return read_fd_; }
  void Drain() const {
    char bytes[64];
    while (::read(read_fd_, bytes, sizeof bytes) > 0) {
    }
  }

 private:
  int read_fd_ = -1;
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The filters of the settings file the user named. The desktop program
// starts with the defaults when its file is missing or unreadable; a file
// named here that cannot be read is an error, whatever the reason.
bool ReadFilters(const std::string& path, FilterSettings& filters) {
  std::string reason;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    reason = ErrnoText(errno);
  } else {
    try {
      IniFile ini;
      const FileResult read = IniFile::Read(path, ini);
      if (read.ok) {
        filters = ReadSettings(ini, ScreenMetrics{1920, 1080}).Filters;
        return true;
      }
      reason = read.reason;
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  PrintError("lumacap-cli: cannot read the settings file " + path + ": " + reason);
  return false;
}

// Whether two paths name one file: the same file where either exists (links
// and hard links included), the same name in the same folder where neither
// does yet.
bool SamePlace(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool a_exists = ::stat(a.c_str(), &sa) == 0;
  const bool b_exists = ::stat(b.c_str(), &sb) == 0;
  if (a_exists || b_exists) return a_exists && b_exists && SameFile(sa, sb);
  const std::filesystem::path pa(a);
  const std::filesystem::path pb(b);
  if (pa.filename() != pb.filename()) return false;
  auto folder = [](const std::filesystem::path& p) {
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
  };
  return ::stat(folder(pa).c_str(), &sa) == 0 && ::stat(folder(pb).c_str(), &sb) == 0 &&
         SameFile(sa, sb);
}

// The status of the capture file being read; false when there is none.
bool InputStatus(const CliOptions& options, struct stat& in) {
  if (options.file.empty()) return false;
  return (options.file == "-" ? ::fstat(STDIN_FILENO, &in) : ::stat(options.file.c_str(), &in)) ==
         0;
}

// Why a file the run writes would destroy one it reads or the other one it
// writes; empty when it would not. `other` is the other output's path.
std::string ClashProblem(const std::string& path, const CliOptions& options,
                         const std::string& other, const char* other_name) {
  struct stat out {};
  struct stat in {};
  if (::stat(path.c_str(), &out) == 0) {
    if (InputStatus(options, in) && SameFile(in, out)) return "it is the capture file being read";
    if (!options.settings.empty() && ::stat(options.settings.c_str(), &in) == 0 &&
        SameFile(in, out)) {
      return "it is the settings file";
    }
  }
  if (!other.empty() && other != "-" && SamePlace(path, other)) {
    return std::string("it is also the ") + other_name;
  }
  return {};
}

// Why the export file cannot be written, found before the capture starts, so
// that no capture is made only to be lost at its end; empty when it can. Its
// folder must exist and take a new file, and the file must not be a folder,
// a device, a file the run reads, or the pcap file.
std::string ExportProblem(const CliOptions& options) {
  const FileResult checked = AtomicFileWriter::Check(options.export_path);
  if (!checked.ok) return checked.reason;
  return ClashProblem(options.export_path, options, options.pcap_path, "pcap file (-w)");
}

// Why the pcap file must not be opened: opening it truncates it, so it must
// be no file the run reads. Standard output that is the file being read
// would feed the capture its own output.
std::string PcapProblem(const CliOptions& options) {
  if (options.pcap_path == "-") {
    struct stat out {};
    struct stat in {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && InputStatus(options, in) &&
        SameFile(in, out)) {
      return "it is the capture file being read";
    }
    return {};
  }
  return ClashProblem(options.pcap_path, options, options.export_path, "export file");
}

// Writes all of `text` to standard output; false when it could not.
bool WriteStdout(const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      PrintError("lumacap-cli: cannot write to standard output: " + ErrnoText(n < 0 ? errno : EIO));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string VersionText() {
  return "lumacap-cli " + std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) +
         "." + std::to_string(kVersionRelease) + "." + std::to_string(kVersionBuild) + "\n" +
         pcap_lib_version() + "\n";
}

// -D: the interfaces a live capture can open; status 1 when there is none.
int ListInterfaces() {
  int error = 0;
  const std::vector<HostAddress> addresses = ListHostAddresses(error);
  if (error != 0) {
    PrintError("lumacap-cli: cannot list the interfaces: " + ErrnoText(error));
    return 1;
  }
  const std::string listing = InterfaceListing(addresses);
  if (listing.empty()) {
    PrintError("lumacap-cli: no interface that is up has an IPv4 address");
    return 1;
  }
  return WriteStdout(listing) ? 0 : 1;
}

std::string Rows(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " row" : " rows");
}

}  // namespace

std::string CaptureSummary(const CaptureStats& stats) {
  std::string text;
  text += std::to_string(stats.pipeline.received) + " datagrams received\n";
  text += std::to_string(stats.pipeline.stored) + " stored\n";
  text += std::to_string(stats.pipeline.filtered) + " dropped by the filters\n";
  text += std::to_string(stats.pipeline.malformed) + " malformed\n";
  text += std::to_string(stats.kernel_dropped) + " dropped by the kernel\n";
  if (stats.link_skipped != 0) {
    text += std::to_string(stats.link_skipped) + " frames without an IP datagram\n";
  }
  if (stats.capture_filtered != 0) {
    text += std::to_string(stats.capture_filtered) + " frames not selected by the capture filter\n";
  }
  return text;
}

int RunCli(int argc, char** argv, bool stdout_closed) {
  const CliParse parse = ParseCliOptions(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0));
  if (!parse.ok) {
    WriteStderr("lumacap-cli: " + parse.error + "\nTry 'lumacap-cli --help'.\n");
    return 2;
  }
  CliOptions options = parse.options;
  if (options.help) return WriteStdout(CliUsage()) ? 0 : 1;
  if (options.version) return WriteStdout(VersionText()) ? 0 : 1;
  if (options.list_interfaces) return ListInterfaces();
  bool any_remote = false, any_local = options.interfaces.empty();
  for (std::string& interface : options.interfaces) {
    if (IsRemoteTarget(interface)) {
      any_remote = true;
      continue;
    }
    any_local = true;
    int list_error = 0;
    const InterfaceChoice chosen = ChooseInterface(
        interface, [](const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; },
        [&list_error] { return ListHostAddresses(list_error); });
    if (!chosen.ok && list_error != 0) {
      PrintError("lumacap-cli: -i: cannot list the interfaces: " + ErrnoText(list_error));
      return 1;
    }
    if (!chosen.ok) {
      // The line says where the numbers come from; the usage would not.
      PrintError("lumacap-cli: -i: " + chosen.error + "; lumacap-cli -D lists them");
      return 2;
    }
    interface = chosen.name;
  }
  // A number and a name may be the same interface.
  for (std::size_t i = 0; i < options.interfaces.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (options.interfaces[i] == options.interfaces[j]) {
        PrintError("lumacap-cli: -i: " + options.interfaces[i] +
                   " is given twice\nTry 'lumacap-cli --help'.");
        return 2;
      }
    }
  }

  FilterSettings filters;
  if (!options.settings.empty() && !ReadFilters(options.settings, filters)) return 1;
  if (!options.export_path.empty()) {
    const std::string problem = ExportProblem(options);
    if (!problem.empty()) {
      PrintError("lumacap-cli: cannot write the export file " + options.export_path + ": " +
                 problem);
      return 1;
    }
  }
  const bool saving = !options.pcap_path.empty();
  const std::string saved_name = options.pcap_path == "-" ? "standard output" : options.pcap_path;
  if (saving && options.pcap_path == "-" && stdout_closed) {
    // As when its reader goes away: the capture would go nowhere.
    PrintError("lumacap-cli: standard output is closed; the pcap stream (-w -) has nowhere to go");
    return 1;
  }
  if (saving) {
    const std::string problem = PcapProblem(options);
    if (!problem.empty()) {
      PrintError("lumacap-cli: cannot write the pcap file " + saved_name + ": " + problem);
      return 1;
    }
  }

  // A reader that goes away (a pipe into head) shows as a failed write.
  ::signal(SIGPIPE, SIG_IGN);

  // Everything the hand-off uses outlives the capture thread.
  PacketList list;
  ProgramTable programs;
  // --stats: counted on the capture thread; the names come from the DNS
  // answers it captured, read here between ticks.
  TrafficStats traffic;
  HostNames names;
  // Outlives the capture thread, which asks it for each stored row.
  std::unique_ptr<sockets::ProgramNamer> namer;
  RowPrinter printer(STDOUT_FILENO);
  std::uint64_t rows = 0;
  CaptureSourceOptions source{options.interfaces.empty() ? std::string() : options.interfaces[0],
                              options.file, options.filter};
  source.remote.command = options.remote_command;
  for (std::size_t i = 1; i < options.interfaces.size(); ++i) {
    source.more_sources.push_back({options.interfaces[i], source.remote});
  }
  TThreadSniffer sniffer(true, list, std::move(source));
  if (sniffer.ErrorCode != 0 && !sniffer.FileProblem.empty()) {
    PrintError("lumacap-cli: " + (options.file == "-" ? "standard input" : options.file) + ": " +
               sniffer.FileProblem);
    return 1;
  }
  if (sniffer.ErrorCode != 0) {
    PrintError("Cannot start the sniffer!\n" + std::to_string(sniffer.ErrorCode) + ": " +
               sniffer.ErrorText);
    return 1;
  }
  // Opened once the capture is, so that a capture that cannot start leaves
  // no empty file behind.
  // A pcapng file keeps each packet's program as its comment, so its
  // programs are named also without --program.
  const bool saving_programs = saving && options.pcap_path != "-" &&
                               RecordFormatFor(options.pcap_path) == RecordFormat::Pcapng;
  const bool naming = options.program || saving_programs;
  PcapStreamWriter saved;
  if (saving) {
    const FileResult opened = saved.Open(options.pcap_path, naming ? &programs : nullptr);
    if (!opened.ok) {
      PrintError("lumacap-cli: cannot write the pcap file " + saved_name + ": " + opened.reason);
      return 1;
    }
  }
  // Until here a Ctrl-C ends the program at once: opening may wait for
  // input that never comes (a pipe or FIFO nobody writes, or reads from),
  // and nothing is stored yet. From here it ends the capture, keeping what
  // was stored.
  StopSignals signals;
  if (options.file.empty()) PrintError("Capturing on " + sniffer.SourceName());

  sniffer.Filters = &filters;
  if (options.stats) {
    if (options.file.empty() && !any_remote) {
      traffic.SetLocalAddresses(sockets::IpAddressesOf(sockets::LocalAddresses()));
    } else {
      traffic.SetFirstSourceLocal();
    }
    sniffer.SetTrafficStats(&traffic);
  }
  auto learn_names = [&] {
    if (!options.stats) return;
    for (const std::string& answer : traffic.TakeDnsAnswers()) names.LearnFromAnswer(answer);
  };
  // --program: a live capture's rows name their programs as they are stored,
  // through a look-up beside the capture thread; a file's rows take theirs
  // from its packets' comments (pcapng).
  if (options.program) printer.SetPrograms(&programs);
  if (options.source) printer.SetSources(&sniffer.SourceNames());
  // The sockets of another host are not ours to ask about (with several
  // sources, the capture asks only for this host's).
  if (naming && options.file.empty() && any_local) {
    namer = std::make_unique<sockets::ProgramNamer>(programs);
    sniffer.SetProgramProbe([&namer](const FlowView& flow) { return namer->Probe(flow); },
                            [&namer] { namer->Flush(); });
  } else if (naming && !options.file.empty()) {
    sniffer.SetFilePrograms(&programs);
  }
  // The hand-off runs on the capture thread, once per stored row, before the
  // next datagram is processed; without one (-q, nothing saved, no count)
  // the rows are only stored, for the export or a file's account. A live
  // capture that nobody reads rows of only counts: no row is made.
  const bool print_rows = options.PrintsRows();
  if (print_rows || saving || options.count != 0) {
    sniffer.SetRowHandOff([&](const listview_data& row) {
      // Waits only while the output is far behind; the output gone stops the
      // capture, as its reader asks.
      const bool print = print_rows && printer.WaitForRoom();
      if (print_rows && !print) sniffer.Terminate();
      if (print) printer.Append(row);
      // A file that cannot take more (a full disk) ends the capture: what
      // is stored from here on could no longer be saved.
      if (saving && !saved.Append(row)) sniffer.Terminate();
      if (options.count != 0 && ++rows >= options.count) sniffer.Terminate();
    });
  } else if (options.file.empty() && options.export_path.empty()) {
    sniffer.SetCountOnly();
  }
  // The capture's end wakes the wait below at once: a file read to its end
  // must not wait out a tick.
  const int ended_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const struct EndedCloser {
    int fd;
    ~EndedCloser() {
      if (fd >= 0) ::close(fd);
    }
  } ended_closer{ended_fd};
  if (ended_fd >= 0) {
    sniffer.SetOnFinished([ended_fd] {
      const std::uint64_t one = 1;
      if (::write(ended_fd, &one, sizeof one) < 0) {
        // Only a full counter fails, and that is readable already.
      }
    });
  }
  {
    // The signals go to the main thread, which the capture thread must not
    // take from it: the capture thread starts with them blocked.
    const sigset_t stop_signals = StopSignals::Set();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop_signals, &previous);
    sniffer.Resume();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }

  using Clock = std::chrono::steady_clock;
  const bool timed = options.seconds > 0;
  const Clock::time_point deadline =
      timed ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.seconds))
            : Clock::time_point::max();
  // With several sources one may end (a connection lost) while the others
  // go on: each is said once, when it is seen.
  const bool several = sniffer.SourceNames().size() > 1;
  std::vector<bool> said_ended(sniffer.SourceNames().size(), false);
  bool source_lost = false;
  auto say_ended_sources = [&] {
    if (!several) return;
    const std::vector<SourceState> states = sniffer.SourceStates();
    for (std::size_t i = 0; i < states.size() && i < said_ended.size(); ++i) {
      if (!states[i].ended || said_ended[i]) continue;
      said_ended[i] = true;
      if (states[i].end_reason.empty()) continue;
      source_lost = true;
      PrintError("lumacap-cli: " + states[i].end_reason);
    }
  };
  bool stopping = false;
  auto stop_capture = [&] {
    if (stopping) return;
    stopping = true;
    printer.Stop();
    sniffer.Terminate();
  };

  // Until the capture has ended and its rows are printed: wait for a signal,
  // the time limit, a full buffer or room in the output, whichever comes
  // first. Rows that wait are printed at least every tick.
  bool interrupted = false;
  // A file whose end was not reached when Ctrl-C came.
  bool read_cancelled = false;
  bool print_all = false;
  Clock::time_point next_tick = Clock::now() + kTick;
  for (;;) {
    if (signals.Caught()) {
      interrupted = true;
      read_cancelled = !sniffer.Finished();
      // A pipe's reader that stopped reading must not keep the capture
      // from ending.
      if (saving) saved.Interrupt();
      break;
    }
    const bool finished = sniffer.Finished();
    if (printer.Error() != 0) stop_capture();
    if (finished && (printer.Error() != 0 || !printer.Pending())) break;
    const Clock::time_point now = Clock::now();
    if (timed && now >= deadline) stop_capture();
    if (now >= next_tick) {
      next_tick = now + kTick;
      print_all = true;
      learn_names();
      say_ended_sources();
      // A reader of the pcap file sees each datagram within a tick.
      if (saving && !saved.Flush()) stop_capture();
    }
    const bool everything = print_all || finished || stopping;
    Clock::time_point until = next_tick;
    if (timed && !stopping) until = std::min(until, deadline);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    pollfd fds[4] = {{signals.fd(), POLLIN, 0},
                     {printer.wake_fd(), POLLIN, 0},
                     {printer.Ready(everything) ? printer.fd() : -1, POLLOUT, 0},
                     {ended_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 4, static_cast<int>(std::max<long long>(0, wait.count())));
    if (ready <= 0) continue;
    if (fds[3].revents != 0) {
      std::uint64_t count = 0;
      if (::read(ended_fd, &count, sizeof count) < 0) {
        // Nothing to take: it was taken already.
      }
    }
    if (fds[0].revents != 0) signals.Drain();
    if (fds[1].revents != 0) printer.ClearWake();
    if (fds[2].revents != 0) {
      printer.Write(everything);
      print_all = false;
    }
  }
  stop_capture();
  sniffer.WaitFor();
  // Interrupted: what the output takes at once; a reader that stopped
  // reading must not keep the program from ending.
  if (interrupted) {
    printer.Stop();  // rows no longer wait for their program
    printer.Write(true);
  }

  say_ended_sources();
  int status = source_lost ? 1 : 0;
  const CaptureStats stats = sniffer.Stats();
  WriteStderr(CaptureSummary(stats));
  if (several) {
    // The kernel's drops of each source: a busy far host's are not this one's.
    std::string each;
    for (const SourceState& state : sniffer.SourceStates()) {
      // Not "dropped by the kernel" again: scripts read the total's line.
      each += "  " + state.name + ": frames read " + std::to_string(state.frames_read) +
              ", kernel drops " + std::to_string(state.kernel_dropped) + "\n";
    }
    WriteStderr(each);
  }
  if (!options.file.empty()) {
    // What the read came to: a store that kept only the newest rows, or a
    // read cut short by Ctrl-C, must not pass for the whole file.
    CaptureStats counted = stats;
    counted.link_skipped = 0;  // counted above
    WriteStderr((options.file == "-" ? std::string("standard input") : options.file) + ": " +
                FileReadAccount(counted, static_cast<std::uint64_t>(list.Count()), read_cancelled) +
                "\n");
  }
  if (!stats.read_error.empty() && !several) {
    if (options.file.empty()) {
      PrintError("lumacap-cli: " + stats.read_error);
    } else {
      // A damaged file: say where reading stopped; the rows before the damage
      // were printed, are kept and go to the export.
      PrintError("lumacap-cli: " +
                 ReadStoppedText(options.file == "-" ? "standard input" : options.file, stats));
    }
    status = 1;
  }
  if (printer.Error() == EPIPE) {
    // The reader went away (head, a pager that was quit): the capture
    // stopped there, and the rows it stored still go to the export.
    PrintError("lumacap-cli: standard output was closed after " + Rows(printer.RowsWritten()));
    status = 1;
  } else if (printer.Error() != 0) {
    PrintError("lumacap-cli: cannot write to standard output: " + ErrnoText(printer.Error()));
    status = 1;
  }
  if (options.stats && printer.Error() == 0) {
    learn_names();
    // After the rows; on standard error while the pcap file takes standard
    // output.
    // Written as it is made, in pieces of 64 KiB: every conversation of a
    // long capture may be asked for.
    const int fd = options.pcap_path == "-" ? STDERR_FILENO : STDOUT_FILENO;
    std::string pending;
    int error = 0;
    const auto write_out = [&] {
      if (error == 0) error = WriteWhole(fd, pending);
      pending.clear();
    };
    WriteStatsReport(traffic.Snapshot(), names, options.program ? &programs : nullptr,
                     options.stats_lines, [&](std::string_view text) {
                       pending += text;
                       if (pending.size() >= 64 * 1024) write_out();
                     });
    write_out();
    if (error != 0 && fd == STDOUT_FILENO) {
      PrintError("lumacap-cli: cannot write the statistics to standard output: " +
                 ErrnoText(error));
      status = 1;
    }
  }
  if (saving) {
    // Whatever ended the capture (Ctrl-C included), every record stored is
    // written out; after a failure the file ends on the last whole record.
    const FileResult closed = saved.Close();
    if (!closed.ok) {
      PrintError("lumacap-cli: cannot write the pcap file " + saved_name + ": " + closed.reason);
      status = 1;
    }
  }
  if (!options.export_path.empty()) {
    const FileResult written =
        ExportPackets(options.export_path, list, -1, options.program ? &programs : nullptr,
                      options.source ? &sniffer.SourceNames() : nullptr);
    if (!written.ok) {
      PrintError("Unable to export " + options.export_path + ". Exception: " + written.reason +
                 ".");
      status = 1;
    }
  }
  return status;
}

}  // namespace lumacap
