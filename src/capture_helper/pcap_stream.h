#pragma once

#include <pcap/pcap.h>

#include <string_view>

namespace lumacap::helper {

// Standard output for the stream: a larger pipe where it is one (frames
// leave in writes of up to 256 KiB). Before anything is written.
void PrepareStandardOutput();

// Writes the pcap stream of `handle` to standard output and reports on
// standard error: "opened" once the file header is on its way, "dropped N"
// when the kernel's drop count changed (checked at most every 250 ms) and
// once at the end, "failed TEXT" when reading or writing failed. Runs until
// a stop signal, a read failure, or standard output closed by the reader.
// Returns the exit status: 0, or 1 after "failed".
int StreamCapture(pcap_t* handle, std::string_view interface);

}  // namespace lumacap::helper
