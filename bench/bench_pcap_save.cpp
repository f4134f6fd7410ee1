// Saving a full store of realistic traffic as a pcap file, and the same
// records streamed through the capture-time writer. The traffic is a capture
// file from the shared generator (gen_pcap.py OUT 100000 --seed 1), read
// through the program's own file path, or a capture file given as the first
// argument.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/pcap_save.h"
#include "capture/pcap_stream_writer.h"
#include "capture/thread_sniffer.h"
#include "core/packet_list.h"

namespace {

using namespace lumacap;

const std::string kFolder = "/tmp/lumacap-bench-pcap";
const std::string kSaved = kFolder + "/saved.pcap";
const std::string kStreamed = kFolder + "/streamed.pcap";

std::string capture_file;

PacketList& FullStore() {
  static PacketList* list = [] {
    auto* l = new PacketList;
    TThreadSniffer sniffer(true, *l, CaptureSourceOptions{"", capture_file});
    if (sniffer.ErrorCode != 0) {
      std::fprintf(stderr, "%s\n", sniffer.ErrorText.c_str());
      std::exit(1);
    }
    sniffer.Resume();
    sniffer.WaitFor();
    return l;
  }();
  return *list;
}

void Report(benchmark::State& state, const std::string& path) {
  const auto bytes = std::filesystem::file_size(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.SetItemsProcessed(static_cast<std::int64_t>(FullStore().Count()) * state.iterations());
  state.counters["records"] = FullStore().Count();
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_SaveCaptureFullStore(benchmark::State& state) {
  PacketList& list = FullStore();
  for (auto _ : state) {
    const FileResult result = SaveCapture(kSaved, list);
    if (!result.ok) state.SkipWithError(result.reason.c_str());
  }
  Report(state, kSaved);
}

// The capture thread's share of a streamed capture: one Append per record,
// with the flushes of the main thread's ticks left out.
void BM_StreamFullStore(benchmark::State& state) {
  PacketList& list = FullStore();
  for (auto _ : state) {
    PcapStreamWriter writer;
    if (!writer.Open(kStreamed).ok) state.SkipWithError("cannot open");
    PacketList::Locked locked = list.LockList();
    for (std::int32_t i = 0; i < locked.Count(); ++i) writer.Append(*locked.Get(i));
    const FileResult result = writer.Close();
    if (!result.ok) state.SkipWithError(result.reason.c_str());
  }
  Report(state, kStreamed);
}

BENCHMARK(BM_SaveCaptureFullStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_StreamFullStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::filesystem::create_directories(kFolder);
  if (argc > 1) {
    capture_file = argv[1];
  } else {
    capture_file = kFolder + "/mix-100000.pcap";
    const std::string command = std::string("python3 '") + LUMACAP_GEN_PCAP + "' '" + capture_file +
                                "' 100000 --seed 1 >&2";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "cannot make %s with %s\n", capture_file.c_str(), LUMACAP_GEN_PCAP);
      return 1;
    }
  }
  FullStore();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(kFolder, ec);
  return 0;
}
