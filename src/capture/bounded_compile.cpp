#include "capture/bounded_compile.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace lumacap {

namespace {

// The answer on the pipe: this header, then `length` instructions (compiled)
// or `length` bytes of libpcap's message (refused).
struct AnswerHeader {
  std::uint32_t kind;
  std::uint32_t length;
};

enum AnswerKind : std::uint32_t { kRefused = 0, kCompiled = 1, kOutOfMemory = 2 };

// More code than this is no filter anyone means, and would cost the parent
// more memory than the compile may.
constexpr std::uint32_t kMaxInstructions = std::uint32_t{1} << 24;

std::string SystemText(const char* call, int code) {
  return std::string(call) + ": " + std::generic_category().message(code);
}

// The process's mapped address space and its writable private part (what
// RLIMIT_AS and RLIMIT_DATA count), in bytes; false when unknown. Read before
// the fork: the child starts with the same mappings. Under a sanitizer these
// include its shadow, which is why the bound is added to them rather than
// set alone.
bool MappedSizes(rlim_t& total, rlim_t& data) {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[256];
  ssize_t n = -1;
  do {
    n = ::read(fd, text, sizeof text - 1);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  // size resident shared text lib data dt, in pages.
  unsigned long long fields[6] = {};
  char* at = text;
  for (unsigned long long& field : fields) {
    char* end = nullptr;
    field = std::strtoull(at, &end, 10);
    if (end == at) return false;
    at = end;
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  total = static_cast<rlim_t>(fields[0]) * static_cast<rlim_t>(page);
  data = static_cast<rlim_t>(fields[5]) * static_cast<rlim_t>(page);
  return true;
}

// The limit to set: `used` plus the bound, never above the hard limit and
// never raising the soft one.
rlimit LoweredLimit(int resource, rlim_t used, std::size_t bound) {
  rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
  ::getrlimit(resource, &limit);
  const rlim_t wanted = used + static_cast<rlim_t>(bound);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > wanted) limit.rlim_cur = wanted;
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
  }
  return limit;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The child. The parent may have other threads, so from the fork on this does
// nothing but system calls and the compiles (glibc keeps malloc usable in a
// forked child), and ends with _exit: no atexit handler, no destructor, no
// flush of buffers that are the parent's.
[[noreturn]] void RunChild(pcap_t* handle, const char* const* filters, std::size_t count, int out,
                           pid_t parent, bool bounded, const rlimit& total, const rlimit& data) {
  // Never outlive the thread that waits for us (a killed program).
  ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  if (::getppid() != parent) ::_exit(1);
  // The compile needs no descriptor of the handle; in the capture helper it
  // is a packet socket, which could still send frames, and the expression
  // is hostile input.
  const int capture_fd = pcap_get_selectable_fd(handle);
  if (capture_fd >= 0) ::close(capture_fd);
  if (bounded) {
    ::setrlimit(RLIMIT_AS, &total);
    ::setrlimit(RLIMIT_DATA, &data);
  }
  bpf_program program{};
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) pcap_freecode(&program);
    errno = 0;
    // No netmask: only "ip broadcast" needs one, and it says so.
    if (pcap_compile(handle, &program, filters[i], 1, PCAP_NETMASK_UNKNOWN) != 0) {
      // libpcap reports an allocation that failed in its own words ("malloc",
      // "out of memory"); the failed allocation's errno says it was the bound.
      const AnswerKind kind = errno == ENOMEM ? kOutOfMemory : kRefused;
      const char* text = pcap_geterr(handle);
      const AnswerHeader header{kind,
                                static_cast<std::uint32_t>(::strnlen(text, PCAP_ERRBUF_SIZE))};
      if (WriteAll(out, &header, sizeof header)) WriteAll(out, text, header.length);
      ::_exit(0);
    }
  }
  const AnswerHeader header{kCompiled, program.bf_len};
  if (WriteAll(out, &header, sizeof header)) {
    WriteAll(out, program.bf_insns, std::size_t{program.bf_len} * sizeof(bpf_insn));
  }
  ::_exit(0);
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads the child's answer as it comes: the header, then the code straight
// into the buffer the program will own, or libpcap's message.
class AnswerReader {
 public:
  ~AnswerReader() { std::free(instructions_); }

  enum class Step { More, Done, Ended, Garbled };

  // Reads what the pipe holds now (it does not block).
  Step ReadAvailable(int fd) {
    for (;;) {
      void* into = nullptr;
      std::size_t want = 0;
      if (got_header_ < sizeof header_) {
        into = reinterpret_cast<char*>(&header_) + got_header_;
        want = sizeof header_ - got_header_;
      } else if (header_.kind == kCompiled) {
        into = reinterpret_cast<char*>(instructions_) + got_body_;
        want = body_size_ - got_body_;
      } else {
        into = message_.data() + got_body_;
        want = body_size_ - got_body_;
      }
      if (want == 0) return Step::Done;
      const ssize_t n = ::read(fd, into, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN ? Step::More : Step::Ended;
      if (n == 0) return Step::Ended;
      if (got_header_ < sizeof header_) {
        got_header_ += static_cast<std::size_t>(n);
        if (got_header_ == sizeof header_ && !StartBody()) return Step::Garbled;
      } else {
        got_body_ += static_cast<std::size_t>(n);
      }
    }
  }

  CompileStatus Status() const {
    if (header_.kind == kCompiled) return CompileStatus::Compiled;
    return header_.kind == kOutOfMemory ? CompileStatus::TooComplex : CompileStatus::Refused;
  }
  const std::string& Message() const { return message_; }
  bool TooLarge() const { return too_large_; }

  // Hands the code over to `program`.
  void TakeProgram(bpf_program& program) {
    program.bf_len = header_.length;
    program.bf_insns = static_cast<bpf_insn*>(instructions_);
    instructions_ = nullptr;
  }

 private:
  bool StartBody() {
    if (header_.kind == kCompiled) {
      if (header_.length > kMaxInstructions) {
        too_large_ = true;
        return false;
      }
      body_size_ = std::size_t{header_.length} * sizeof(bpf_insn);
      // pcap_freecode() frees it: malloc, not new. One instruction at least,
      // so that an empty program still has a buffer to own.
      instructions_ = std::malloc(body_size_ > 0 ? body_size_ : sizeof(bpf_insn));
      if (instructions_ == nullptr) {
        too_large_ = true;
        return false;
      }
      return true;
    }
    if (header_.kind != kRefused && header_.kind != kOutOfMemory) return false;
    if (header_.length > PCAP_ERRBUF_SIZE) return false;
    body_size_ = header_.length;
    message_.resize(body_size_);
    return true;
  }

  AnswerHeader header_{};
  std::size_t got_header_ = 0;
  std::size_t body_size_ = 0;
  std::size_t got_body_ = 0;
  void* instructions_ = nullptr;
  std::string message_;
  bool too_large_ = false;
};

void KillAndReap(pid_t pid) {
  // A child that already exited is a zombie until reaped: its pid cannot have
  // been reused, so the kill cannot reach another process.
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

CompileStatus CompileBounded(pcap_t* handle, const std::vector<std::string>& filters,
                             const CompileBounds& bounds, int cancel_fd, bpf_program& program,
                             std::string& message) {
  program = {};
  message.clear();
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bounds.milliseconds);

  // Everything the child needs is made now: after the fork it allocates
  // nothing of ours.
  std::vector<const char*> texts;
  texts.reserve(filters.size());
  for (const std::string& filter : filters) texts.push_back(filter.c_str());
  rlim_t total_used = 0;
  rlim_t data_used = 0;
  // Without /proc the time bound is all there is.
  const bool bounded = MappedSizes(total_used, data_used);
  const rlimit total = LoweredLimit(RLIMIT_AS, total_used, bounds.memory_bytes);
  const rlimit data = LoweredLimit(RLIMIT_DATA, data_used, bounds.memory_bytes);

  int answer[2] = {-1, -1};
  if (::pipe2(answer, O_CLOEXEC) != 0) {
    message = SystemText("pipe()", errno);
    return CompileStatus::Failed;
  }
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    RunChild(handle, texts.data(), texts.size(), answer[1], parent, bounded, total, data);
  }
  const int fork_error = errno;
  CloseFd(answer[1]);
  if (pid < 0) {
    CloseFd(answer[0]);
    message = SystemText("fork()", fork_error);
    return CompileStatus::Failed;
  }
  ::fcntl(answer[0], F_SETFL, ::fcntl(answer[0], F_GETFL) | O_NONBLOCK);
  // The end of the pipe is not enough to see the child die: a child forked
  // by another thread at the same moment may hold its write end too.
  int exited = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  AnswerReader reader;
  CompileStatus status = CompileStatus::TooSlow;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // An answer that came just as the time ran out still counts.
      if (reader.ReadAvailable(answer[0]) == AnswerReader::Step::Done) {
        status = reader.Status();
      }
      break;
    }
    pollfd fds[3] = {{answer[0], POLLIN, 0}, {exited, POLLIN, 0}, {cancel_fd, POLLIN, 0}};
    const int ready = ::poll(fds, 3, static_cast<int>(left));
    if (ready < 0) {
      if (errno == EINTR) continue;
      message = SystemText("poll()", errno);
      status = CompileStatus::Failed;
      break;
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      status = CompileStatus::Cancelled;
      break;
    }
    // A descriptor that is not open cancels nothing.
    if ((fds[2].revents & POLLNVAL) != 0) cancel_fd = -1;
    if (fds[0].revents == 0 && fds[1].revents == 0) continue;
    // Once the child has exited, what it wrote is all in the pipe.
    const bool child_gone = fds[1].revents != 0;
    const AnswerReader::Step step = reader.ReadAvailable(answer[0]);
    if (step == AnswerReader::Step::Done) {
      status = reader.Status();
      break;
    }
    if (step == AnswerReader::Step::Garbled) {
      status = CompileStatus::TooComplex;
      if (!reader.TooLarge()) {
        status = CompileStatus::Failed;
        message = "the filter compiler's answer was garbled";
      }
      break;
    }
    if (step == AnswerReader::Step::Ended || child_gone) {
      // Died without a whole answer: out of memory, or of stack.
      status = CompileStatus::TooComplex;
      break;
    }
  }
  KillAndReap(pid);
  CloseFd(exited);
  CloseFd(answer[0]);
  if (status == CompileStatus::Compiled) reader.TakeProgram(program);
  if (status == CompileStatus::Refused) message = reader.Message();
  return status;
}

}  // namespace lumacap
