#include "capture/capture_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "capture/capture_file_problem.h"
#include "capture/capture_filter.h"
#include "capture/capture_helper_process.h"
#include "capture/helper_stream_reader.h"
#include "capture/interruptible_stream.h"
#include "capture/link_layer.h"
#include "capture/pcapng_comments.h"
#include "core/atomic_file_writer.h"

namespace lumacap {

namespace {

constexpr std::size_t kFileBufferBytes = 1024 * 1024;
// How long a helper whose stream ended may take to end by itself.
constexpr int kHelperEndMs = 2000;

std::string LinkTypeName(int link_type) {
  const char* name = pcap_datalink_val_to_name(link_type);
  std::string text = name != nullptr ? name : "unknown";
  return text + " (" + std::to_string(link_type) + ")";
}

// "10 s", "0.5 s".
std::string Seconds(int ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) text.append(".").append(std::to_string(ms % 1000 / 100));
  return text.append(" s");
}

// A helper or far side that never sent its stream's header, and what to
// check.
SetupError NoStreamInTime(const CaptureHelperProcess& helper, int timeout_ms) {
  const std::string& host = helper.RemoteHost();
  std::string text;
  if (host.empty()) {
    text.append(kCaptureHelperName)
        .append(" opened the capture but sent no capture stream within ")
        .append(Seconds(timeout_ms));
    return Failure("reading the capture helper's stream", ETIMEDOUT, text);
  }
  text.append(host)
      .append(": the far side sent no capture stream within ")
      .append(Seconds(timeout_ms));
  if (helper.RunsRemoteCommand()) {
    text.append(" (does the remote command write a pcap stream to its standard output?)");
  } else {
    text.append(" after ")
        .append(kRemoteHelperName)
        .append(" there opened the capture (is it a working installation there?)");
  }
  return {ETIMEDOUT, text};
}

struct ReadContext {
  CaptureSource* source;
  CaptureSource::Sink sink;
  void* user;
};

}  // namespace

CaptureSource::CaptureSource(pcap_t* handle, std::string name, bool is_file)
    : handle_(handle), name_(std::move(name)), is_file_(is_file) {}

CaptureSource::~CaptureSource() {
  // The handle reads through the stream: it goes first.
  if (handle_ != nullptr) pcap_close(handle_);
  pcap_freecode(&file_filter_);
}

pcap_t* CaptureSource::OpenStream(std::unique_ptr<InterruptibleStream>& stream, char* errbuf) {
  errno = 0;
  std::FILE* file = stream->OpenFile();
  if (file == nullptr) {
    std::snprintf(errbuf, PCAP_ERRBUF_SIZE, "%s", ErrnoText(errno).c_str());
    return nullptr;
  }
  // On success the handle owns the FILE (closing it leaves the descriptors
  // to the stream).
  pcap_t* handle = pcap_fopen_offline(file, errbuf);
  if (handle == nullptr) std::fclose(file);
  return handle;
}

std::unique_ptr<CaptureSource> CaptureSource::OpenLive(const std::string& interface,
                                                       SetupError& error, const std::string& filter,
                                                       int cancel_fd) {
  std::unique_ptr<CaptureHelperProcess> helper =
      CaptureHelperProcess::Start(interface, error, filter, cancel_fd);
  if (!helper) return nullptr;
  // The helper writes the header as soon as the capture is open: the
  // remote limit is ample here too.
  return FromHelper(std::move(helper), error, cancel_fd, kStreamHeaderSeconds * 1000);
}

std::unique_ptr<CaptureSource> CaptureSource::OpenRemote(const RemoteTarget& target,
                                                         const RemoteOptions& options,
                                                         SetupError& error,
                                                         const std::string& filter, int cancel_fd) {
  std::unique_ptr<CaptureHelperProcess> helper =
      CaptureHelperProcess::StartRemote(target, options, error, filter, cancel_fd);
  if (!helper) return nullptr;
  const bool filter_here = helper->RunsRemoteCommand() && HasCaptureFilter(filter);
  std::unique_ptr<CaptureSource> source =
      FromHelper(std::move(helper), error, cancel_fd, options.stream_header_ms);
  // A configured command's stream is filtered here, as a file's is.
  if (source && filter_here && !source->CompileFileFilter(filter, cancel_fd, error)) {
    return nullptr;
  }
  return source;
}

std::unique_ptr<CaptureSource> CaptureSource::FromHelper(
    std::unique_ptr<CaptureHelperProcess> helper, SetupError& error, int cancel_fd,
    int header_timeout_ms) {
  const std::string host = helper->RemoteHost();
  // The stream's header follows "opened" at once; a Cancel meanwhile still
  // counts, and a far side that never sends it is given up in time.
  auto reader = std::make_unique<HelperStreamReader>(helper->Stream());
  helper->Stream().WatchCancel(cancel_fd, header_timeout_ms);
  const HelperStreamReader::Status status = reader->ReadHeader();
  helper->Stream().WatchCancel(-1);
  if (status != HelperStreamReader::Status::Frames) {
    const bool woken = helper->Stream().Woken();
    const bool timed_out = helper->Stream().Expired();
    // A stream that ended by itself: the far side (ssh, with the far
    // command's exit status) is ending too, and says how.
    if (!woken && helper->Stream().DataEnded()) helper->AwaitEnd(kHelperEndMs);
    helper->Finish();
    if (woken && !timed_out) {
      error = Cancelled();
    } else if (timed_out) {
      error = NoStreamInTime(*helper, header_timeout_ms);
    } else if (!host.empty()) {
      // What a far side writes before the stream is most often a login
      // script's greeting, or a command that writes no pcap stream.
      error = status == HelperStreamReader::Status::Damaged
                  ? SetupError{EIO, host + ": " + reader->Problem() +
                                        " (does a login script on the far host write to "
                                        "standard output, or does the command write no pcap "
                                        "stream?)"}
                  : helper->RemoteNoStreamReason();
    } else {
      error = Failure(
          "reading the capture helper's stream", CodeAfter(PCAP_ERROR),
          status == HelperStreamReader::Status::Damaged ? reader->Problem() : helper->EndReason());
    }
    return nullptr;
  }
  // The handle only names the link type; the reader reads the frames.
  pcap_t* handle = pcap_open_dead(reader->LinkType(), static_cast<int>(reader->SnapLength()));
  if (handle == nullptr) {
    helper->Finish();
    error = {ENOMEM, "pcap_open_dead() ERROR: out of memory"};
    return nullptr;
  }
  std::unique_ptr<CaptureSource> source(new CaptureSource(handle, helper->Interface(), false));
  source->helper_ = std::move(helper);
  source->helper_reader_ = std::move(reader);
  if (!source->CheckLinkType(error)) return nullptr;
  return source;
}

std::unique_ptr<CaptureSource> CaptureSource::OpenFile(const std::string& path, SetupError& error,
                                                       const std::string& filter, int cancel_fd) {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  // Opened without blocking: a FIFO that no writer has opened yet must not
  // hold up the caller here, where nothing can interrupt it.
  int fd = -1;
  if (path == "-") {
    fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  } else {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }
  if (fd < 0) {
    const int code = errno;
    const std::string name = path == "-" ? "standard input" : path;
    error = Failure(path == "-" ? "dup()" : "fopen()", code, name + ": " + ErrnoText(code));
    error.file_problem = ErrnoText(code);
    return nullptr;
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

  pcap_t* handle = nullptr;
  std::unique_ptr<char[]> file_buffer;
  std::unique_ptr<InterruptibleStream> stream;
  if (regular) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
      const int code = errno;
      ::close(fd);
      error = Failure("fopen()", code, path + ": " + ErrnoText(code));
      error.file_problem = ErrnoText(code);
      return nullptr;
    }
    // Our own stream with a large buffer: libpcap's default one would cost a
    // read() for every few datagrams of a large file. glibc ignores the size
    // unless it is given the buffer too.
    file_buffer = std::make_unique<char[]>(kFileBufferBytes);
    std::setvbuf(file, file_buffer.get(), _IOFBF, kFileBufferBytes);
    errno = 0;
    // On success the handle owns the stream and closes it.
    handle = pcap_fopen_offline(file, errbuf);
    if (handle == nullptr) {
      const std::int32_t code = CodeAfter(PCAP_ERROR);
      std::fclose(file);
      error = Failure("pcap_fopen_offline()", code, errbuf);
      error.file_problem = FileOpenProblem(errbuf);
      return nullptr;
    }
  } else {
    stream = std::make_unique<InterruptibleStream>(fd);
    // A FIFO's header comes when its writer sends it, if ever.
    stream->WatchCancel(cancel_fd);
    handle = OpenStream(stream, errbuf);
    stream->WatchCancel(-1);
    if (handle == nullptr && stream->Woken()) {
      error = Cancelled();
      return nullptr;
    }
    if (handle == nullptr) {
      error = Failure(path == "-" ? "pcap_open_offline()" : "pcap_fopen_offline()",
                      CodeAfter(PCAP_ERROR), errbuf);
      error.file_problem = FileOpenProblem(errbuf);
      return nullptr;
    }
  }
  std::unique_ptr<CaptureSource> source(new CaptureSource(handle, path, true));
  source->file_buffer_ = std::move(file_buffer);
  source->stream_ = std::move(stream);
  if (!source->CheckLinkType(error)) return nullptr;
  if (HasCaptureFilter(filter) && !source->CompileFileFilter(filter, cancel_fd, error)) {
    return nullptr;
  }
  return source;
}

void CaptureSource::ReadComments() {
  if (!file_buffer_ || comments_) return;
  std::FILE* file = pcap_file(handle_);
  if (file != nullptr) comments_ = PcapngComments::Open(fileno(file));
}

bool CaptureSource::CheckLinkType(SetupError& error) {
  link_type_ = pcap_datalink(handle_);
  if (LinkTypeSupported(link_type_)) return true;
  error = Failure("pcap_datalink()", PCAP_ERROR,
                  "link type " + LinkTypeName(link_type_) + " is not supported");
  if (is_file_) error.file_problem = LinkTypeProblem(link_type_);
  return false;
}

bool CaptureSource::CompileFileFilter(const std::string& filter, int cancel_fd, SetupError& error) {
  std::string message;
  const CompileStatus status =
      CompileCaptureFilter(handle_, filter, false, file_filter_, message, cancel_fd);
  if (status == CompileStatus::Compiled) return true;
  error = CompileFailure(status, message);
  return false;
}

InterruptibleStream* CaptureSource::Stream() const {
  if (helper_) return &helper_->Stream();
  return stream_.get();
}

void CaptureSource::SetBeforeWait(std::function<void()> before_wait) {
  if (InterruptibleStream* stream = Stream()) stream->SetBeforeWait(std::move(before_wait));
}

bool CaptureSource::Behind() {
  const InterruptibleStream* stream = Stream();
  if (stream == nullptr || stream->Reads() == reads_seen_) return behind_;
  reads_seen_ = stream->Reads();
  const std::size_t waiting = stream->Waiting();
  const auto now = std::chrono::steady_clock::now();
  if (waiting > InterruptibleStream::kBufferBytes ||
      (behind_ && waiting >= InterruptibleStream::kBufferBytes / 4)) {
    behind_ = true;
    behind_at_ = now;
  } else if (behind_ && now - behind_at_ > std::chrono::milliseconds(kBehindLingerMs)) {
    behind_ = false;
  }
  return behind_;
}

void CaptureSource::OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  auto* context = reinterpret_cast<ReadContext*>(user);
  CaptureSource& self = *context->source;
  // Only this thread writes the count: no locked increment per frame.
  self.frames_read_.store(self.frames_read_.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
  if (self.comments_) self.frame_comment_ = self.comments_->Next();
  if (self.file_filter_.bf_insns != nullptr &&
      pcap_offline_filter(&self.file_filter_, header, bytes) == 0) {
    ++self.capture_filtered_;
    return;
  }
  const std::optional<LinkPayload> found = FindDatagram(self.link_type_, bytes, header->caplen);
  if (!found) {
    ++self.link_skipped_;
    return;
  }
  const std::size_t captured = found->captured < kMaxDatagram ? found->captured : kMaxDatagram;
  context->sink(context->user, bytes + found->offset, captured,
                CaptureTime{static_cast<std::int64_t>(header->ts.tv_sec),
                            static_cast<std::int32_t>(header->ts.tv_usec)},
                found->version);
}

CaptureSource::ReadStatus CaptureSource::Read(int max_frames, Sink sink, void* user) {
  ReadContext context{this, sink, user};
  if (helper_reader_) return ReadHelper(max_frames, reinterpret_cast<u_char*>(&context));
  const int n = pcap_dispatch(handle_, max_frames, &CaptureSource::OnFrame,
                              reinterpret_cast<u_char*>(&context));
  if (file_buffer_) {
    // Only a regular file is read through our own buffer; its position is
    // where reading has got to.
    const long at = std::ftell(pcap_file(handle_));
    if (at >= 0) bytes_read_.store(static_cast<std::uint64_t>(at), std::memory_order_relaxed);
  }
  const InterruptibleStream* stream = Stream();
  // A woken stream ends as if cut off: that is our Stop, not damage.
  if (n == PCAP_ERROR_BREAK || (stream != nullptr && stream->Woken())) {
    return ReadStatus::Interrupted;
  }
  if (helper_ && n <= 0) {
    // The helper's stream ends only when the helper does: it failed, or was
    // killed. Its own word says why, else how it ended.
    helper_->Finish();
    last_error_ = helper_->EndReason();
    if (n < 0) last_error_ += std::string(" (") + pcap_geterr(handle_) + ")";
    return ReadStatus::Error;
  }
  if (n < 0) {
    // A file cut short is the common damage: said in words.
    const char* text = pcap_geterr(handle_);
    last_error_ = FileReadProblem(text);
    if (last_error_.empty()) last_error_ = std::string("pcap_dispatch() ERROR: ") + text;
    return ReadStatus::Error;
  }
  // A file at its end reads nothing.
  if (n == 0 && is_file_) return ReadStatus::End;
  return ReadStatus::Frames;
}

CaptureSource::ReadStatus CaptureSource::ReadHelper(int max_frames, u_char* context) {
  const HelperStreamReader::Status status =
      helper_reader_->Read(max_frames, &CaptureSource::OnFrame, context, break_);
  // A woken stream ends as if cut off: that is our Stop, not damage.
  if (break_.exchange(false, std::memory_order_relaxed) || helper_->Stream().Woken()) {
    return ReadStatus::Interrupted;
  }
  if (status == HelperStreamReader::Status::Frames) return ReadStatus::Frames;
  // The helper's stream ends only when the helper does: it failed, or was
  // killed. Its own word says why, else how it ended.
  helper_->Finish();
  last_error_ = helper_->EndReason(FramesRead());
  if (status == HelperStreamReader::Status::Damaged) {
    last_error_ += " (" + helper_reader_->Problem() + ")";
  }
  return ReadStatus::Error;
}

void CaptureSource::BreakLoop() {
  break_.store(true, std::memory_order_relaxed);
  pcap_breakloop(handle_);
  if (InterruptibleStream* stream = Stream()) stream->Wake();
}

void CaptureSource::EndCapture() {
  if (helper_) helper_->Finish();
}

std::uint64_t CaptureSource::KernelDropped() const {
  return helper_ ? helper_->KernelDropped() : 0;
}

}  // namespace lumacap
