#include "cli/cli_app.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/cli_options.h"
#include "cli/row_printer.h"
#include "core/atomic_file_writer.h"
#include "core/export/export_file.h"
#include "core/settings/settings_file.h"

namespace lumacap {

namespace {

// How often the main thread looks at signals, the time limit and the rows
// waiting to be printed.
constexpr std::chrono::milliseconds kTick{100};

void WriteStderr(const std::string& text) {
  // Standard error is unbuffered; one write keeps the lines together.
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Nowhere left to report it.
  }
}

void PrintError(const std::string& line) { WriteStderr(line + "\n"); }

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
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
    text += std::to_string(stats.link_skipped) + " frames without an IPv4 datagram\n";
  }
  return text;
}

int RunCli(int argc, char** argv) {
  const CliParse parse = ParseCliOptions(argc > 0 ? argc - 1 : 0, argv + (argc > 0 ? 1 : 0));
  if (!parse.ok) {
    WriteStderr("lumacap-cli: " + parse.error + "\n" + CliUsage());
    return 2;
  }
  const CliOptions& options = parse.options;
  if (options.help) {
    std::fputs(CliUsage().c_str(), stdout);
    return 0;
  }

  FilterSettings filters;
  if (!options.settings.empty()) {
    // The settings reader takes a missing file for defaults; a file the user
    // named that cannot be read is an error here.
    std::FILE* probe = std::fopen(options.settings.c_str(), "rb");
    if (probe == nullptr) {
      const int error = errno;
      PrintError("lumacap-cli: cannot read the settings file " + options.settings + ": " +
                 ErrnoText(error));
      return 1;
    }
    std::fclose(probe);
    filters = LoadSettings(options.settings, ScreenMetrics{1920, 1080}).Filters;
  }

  // SIGINT and SIGTERM are taken by the main thread with sigtimedwait, so
  // they are blocked here, before the capture thread inherits the mask.
  const sigset_t stop_signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A reader that goes away (a pipe into head) shows as a failed write.
  ::signal(SIGPIPE, SIG_IGN);

  // Everything the hand-off uses outlives the capture thread.
  PacketList list;
  RowPrinter printer(STDOUT_FILENO);
  std::uint64_t rows = 0;
  TThreadSniffer sniffer(true, list, CaptureSourceOptions{options.interface, options.file});
  if (sniffer.ErrorCode != 0) {
    PrintError("Cannot start the sniffer!\n" + std::to_string(sniffer.ErrorCode) + ": " +
               sniffer.ErrorText);
    return 1;
  }
  if (options.file.empty()) PrintError("Capturing on " + sniffer.SourceName());

  sniffer.Filters = &filters;
  // The hand-off runs on the capture thread, once per stored row, before the
  // next datagram is processed.
  sniffer.SetHandOff([&](std::int32_t count) {
    if (!options.quiet) {
      bool full = false;
      {
        PacketList::Locked locked = list.LockList();
        if (const listview_data* row = locked.Get(count - 1)) full = printer.Append(*row);
      }
      if (full && !printer.Flush()) sniffer.Terminate();
    }
    if (options.count != 0 && ++rows >= options.count) sniffer.Terminate();
  });
  sniffer.Resume();

  using Clock = std::chrono::steady_clock;
  const bool timed = options.seconds > 0;
  const Clock::time_point deadline =
      timed ? Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(options.seconds))
            : Clock::time_point::max();
  while (!sniffer.Finished()) {
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kTick);
    if (timed) {
      const auto left =
          std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      if (left < wait)
        wait = left > std::chrono::nanoseconds(0) ? left : std::chrono::nanoseconds(0);
    }
    timespec ts{static_cast<time_t>(wait.count() / 1000000000),
                static_cast<long>(wait.count() % 1000000000)};
    const int signal_number = sigtimedwait(&stop_signals, nullptr, &ts);
    if (signal_number == SIGINT || signal_number == SIGTERM) sniffer.Terminate();
    if (timed && Clock::now() >= deadline) sniffer.Terminate();
    if (!printer.Flush()) sniffer.Terminate();
  }
  sniffer.WaitFor();
  printer.Flush();

  int status = 0;
  const CaptureStats stats = sniffer.Stats();
  WriteStderr(CaptureSummary(stats));
  if (!stats.read_error.empty()) {
    if (options.file.empty()) {
      PrintError("lumacap-cli: " + stats.read_error);
    } else {
      // A damaged file: say where reading stopped; the rows before the damage
      // were printed, are kept and go to the export.
      const std::uint64_t frames = stats.pipeline.received + stats.link_skipped;
      const std::string name = options.file == "-" ? "standard input" : options.file;
      PrintError("lumacap-cli: " + name + ": reading stopped after " + std::to_string(frames) +
                 (frames == 1 ? " frame: " : " frames: ") + stats.read_error);
    }
    status = 1;
  }
  if (printer.Error() != 0 && printer.Error() != EPIPE) {
    PrintError("lumacap-cli: cannot write to standard output: " + ErrnoText(printer.Error()));
    status = 1;
  }
  if (!options.export_path.empty()) {
    const FileResult written = ExportPackets(options.export_path, list);
    if (!written.ok) {
      PrintError(ExportFailureMessage(written.reason));
      status = 1;
    }
  }
  return status;
}

}  // namespace lumacap
