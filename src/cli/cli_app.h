#pragma once

#include <string>

#include "capture/thread_sniffer.h"

namespace lumacap {

// The whole run of lumacap-cli; returns the exit status: 0 done, 1 the
// capture could not start or something was not written, 2 bad arguments.
// `stdout_closed`: the program was started with standard output closed (it
// is /dev/null now), so nothing meant for it can be delivered.
int RunCli(int argc, char** argv, bool stdout_closed = false);

// The closing counts for standard error, one per line.
std::string CaptureSummary(const CaptureStats& stats);

}  // namespace lumacap
