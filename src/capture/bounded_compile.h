#pragma once

#include <pcap/pcap.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lumacap {

// libpcap's compiler has no bound of its own: a few hundred terms of a
// filter take seconds to optimise, a few thousand take gigabytes, and a host
// name waits for the resolver. So it runs in a child process that we can
// stop. Shared by the capture layer and the capture helper: it needs nothing
// but libpcap and POSIX.

// How a bounded compile ended.
enum class CompileStatus {
  Compiled,    // the program holds the code
  Refused,     // libpcap refused the expression: the message is its own
  TooComplex,  // the compiler ended without an answer: out of memory (or its stack)
  TooSlow,     // no answer by the deadline: too complex, or a name look-up that hangs
  Cancelled,   // the cancel descriptor became readable first
  Failed,      // no compile could be started (no process, no pipe): the message says why
};

// What the child may take: wall-clock time from the call, and address space
// beyond what the process already had mapped when it was forked.
struct CompileBounds {
  int milliseconds = 0;
  std::size_t memory_bytes = 0;
};

// Compiles each expression of `filters` in turn (all must compile) for the
// link type and code-generation flags of `handle`, in a forked child, and
// sets `program` to the code of the last one; free it with pcap_freecode.
// The child does nothing but the compiles and writing their answer, so this
// may be called in a threaded process. Returns once the child has answered,
// has died, has run past the deadline, or `cancel_fd` (if not -1) became
// readable; in every case but a complete answer the child is killed first,
// and it is always reaped. Nothing is read from `cancel_fd`.
CompileStatus CompileBounded(pcap_t* handle, const std::vector<std::string>& filters,
                             const CompileBounds& bounds, int cancel_fd, bpf_program& program,
                             std::string& message);

}  // namespace lumacap
