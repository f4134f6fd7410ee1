// Arbitrary capture-file input, down the path a capture file takes: the link
// layer is stripped as the capture thread strips it and the datagram goes
// through the pipeline into a store.
//
// The first input byte selects what the rest is:
//   bit 7 clear: link-layer frames of one link type (bits 0-2 pick it from
//     kLinkTypes), each behind a 2-byte big-endian length; a length that
//     reaches past the input takes what is left. Each frame sits in a buffer
//     of exactly its size, so AddressSanitizer sees any read past it.
//   bit 7 set: a whole capture file (pcap or pcapng), read by the real file
//     source, libpcap's reader included, and a pcapng file's packet comments
//     with it.
#include <pcap/dlt.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture_source.h"
#include "capture/link_layer.h"
#include "core/display_text.h"
#include "core/packet_list.h"
#include "core/packet_pipeline.h"
#include "core/payload_text.h"

namespace {

using namespace lumacap;

// Every link type we strip, and one we do not (802.11) to keep the refusal
// path in reach.
const int kLinkTypes[8] = {DLT_EN10MB, DLT_LINUX_SLL,           DLT_LINUX_SLL2,
                           DLT_RAW,    228 /* LINKTYPE_IPV4 */, DLT_NULL,
                           DLT_LOOP,   DLT_IEEE802_11};

// Reads stop after this many batches: a reader that never reached its end
// would otherwise hang the fuzzer instead of showing up as a timeout there.
constexpr int kMaxReads = 10000;

struct Target {
  PacketList list;
  FilterSettings filters;
  PacketPipeline pipeline{list, filters};
  const CaptureSource* source = nullptr;  // a whole file's
};

// The pipeline step, with the datagram in a buffer of exactly the bytes the
// capture source said were captured.
void Feed(Target& target, const std::uint8_t* datagram, std::size_t captured, CaptureTime when,
          IpVersion link) {
  if (captured > CaptureSource::kMaxDatagram) std::abort();
  const std::vector<std::uint8_t> exact(datagram, datagram + captured);
  target.pipeline.ProcessPacket(exact.empty() ? nullptr : exact.data(), exact.size(), when, link);
}

void OnDatagram(void* user, const std::uint8_t* datagram, std::size_t captured, CaptureTime when,
                IpVersion link) {
  auto& target = *static_cast<Target*>(user);
  if (target.source != nullptr) {
    const std::string_view comment = target.source->FrameComment();
    if (DisplayText(comment, 256).size() > 256) std::abort();
  }
  Feed(target, datagram, captured, when, link);
}

void FeedFrames(Target& target, int link_type, const std::uint8_t* data, std::size_t size) {
  std::uint32_t usec = 0;
  while (size >= 2) {
    std::size_t length = (std::size_t{data[0]} << 8) | data[1];
    data += 2;
    size -= 2;
    if (length > size) length = size;
    const std::vector<std::uint8_t> frame(data, data + length);
    data += length;
    size -= length;

    const std::optional<LinkPayload> found =
        FindDatagram(link_type, frame.empty() ? nullptr : frame.data(), frame.size());
    if (!found) continue;
    // The datagram lies inside the frame, up to its last captured byte.
    if (found->offset > frame.size() || found->captured != frame.size() - found->offset) {
      std::abort();
    }
    const std::size_t captured = found->captured < CaptureSource::kMaxDatagram
                                     ? found->captured
                                     : CaptureSource::kMaxDatagram;
    Feed(target, frame.data() + found->offset, captured,
         CaptureTime{1700000000, static_cast<std::int32_t>(usec)}, found->version);
    usec += 250000;
  }
}

void ReadWholeFile(Target& target, const std::uint8_t* data, std::size_t size) {
  // The file source opens a path; an anonymous memory file gives it one
  // without touching the disk.
  const int fd = memfd_create("capture", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) std::abort();
    written += static_cast<std::size_t>(n);
  }
  SetupError error;
  std::unique_ptr<CaptureSource> source =
      CaptureSource::OpenFile("/proc/self/fd/" + std::to_string(fd), error);
  close(fd);
  if (!source) {
    if (error.code == 0 || error.text.empty()) std::abort();  // a refusal always says why
    return;
  }
  source->ReadComments();
  target.source = source.get();
  for (int i = 0; i < kMaxReads; ++i) {
    const CaptureSource::ReadStatus status = source->Read(1024, &OnDatagram, &target);
    if (status == CaptureSource::ReadStatus::Error) {
      if (source->LastError().empty()) std::abort();
      break;
    }
    if (status != CaptureSource::ReadStatus::Frames) break;
  }
  target.source = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t selector = data[0];
  Target target;
  if (selector & 0x80) {
    ReadWholeFile(target, data + 1, size - 1);
  } else {
    FeedFrames(target, kLinkTypes[selector & 7], data + 1, size - 1);
  }

  const PipelineCounters& c = target.pipeline.Counters();
  if (c.stored + c.filtered + c.malformed != c.received) std::abort();
  auto locked = target.list.LockList();
  // Every stored record is in the store (the input is far too short to
  // reach its bound).
  if (static_cast<std::uint64_t>(locked.Count()) != c.stored) std::abort();
  if (const listview_data* r = locked.Get(locked.Count() - 1)) {
    (void)PacketDetailText(*r);
  }
  return 0;
}
