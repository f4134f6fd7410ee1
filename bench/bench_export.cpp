// Export of a full store against a plain copy of a file of the same size on
// the same disk. The export flushes its file to disk before it renames it, so
// the copy is measured both without and with that flush.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/export/export_file.h"
#include "core/packet_list.h"

namespace {

using namespace lumacap;

const std::string kFolder = "/tmp/lumacap-bench-export";
const std::string kExport = kFolder + "/export.tsv";
const std::string kCopy = kFolder + "/copy.tsv";

struct Store {
  PacketList list;
  std::uint64_t payload_bytes = 0;
};

// A realistic mix: bare TCP acknowledgements, small binary datagrams (DNS,
// NTP), readable HTTP headers and full-size encrypted segments.
Store& FullStore() {
  // Built on the first call by whichever benchmark runs first and never freed; the static pointer
  // keeps every later call on the same store.
  static Store* store = [] {
    auto* s = new Store;
    // A fixed seed gives the same store, and so the same export size, on every run.
    std::mt19937 rng(20240601);
    std::vector<std::uint8_t> payload;
    const std::string text =
        "GET /index.html HTTP/1.1\r\nHost: example.test\r\nUser-Agent: bench/1.0\r\n"
        "Accept: text/html,application/xhtml+xml\r\nAccept-Language: en\r\n"
        "Connection: keep-alive\r\nCookie: session=0123456789abcdef0123456789abcdef\r\n\r\n";
    for (std::int32_t i = 0; i < PacketList::PacketListLimit; ++i) {
      // Buckets of 100: 0 to 34 are empty (35%), 35 to 54 binary of 40 to 120 bytes (20%), 55 to
      // 69 text of 200 to 600 bytes (15%), and 70 to 99 binary of 500 to 1460 bytes (30%).
      const unsigned kind = rng() % 100;
      std::size_t size = 0;
      bool readable = false;
      if (kind < 35) {
        size = 0;
      } else if (kind < 55) {
        size = 40 + rng() % 81;
      } else if (kind < 70) {
        size = 200 + rng() % 401;
        readable = true;
      } else {
        size = 500 + rng() % 961;
      }
      payload.resize(size);
      for (std::size_t b = 0; b < size; ++b) {
        // Text payloads repeat the request from its start, so a 600-byte payload wraps around the
        // header text.
        payload[b] = readable ? static_cast<std::uint8_t>(text[b % text.size()])
                              : static_cast<std::uint8_t>(rng());
      }
      // Only the small binary bucket is UDP; the total length adds 40 bytes of IPv4 and TCP
      // headers or 28 of IPv4 and UDP.
      const bool tcp = kind < 35 || kind >= 55;
      s->payload_bytes += size;
      s->list.StoreAndTrim(listview_data(
          "12:34:56.789", "192.168.178.23", tcp ? "142.250.185.78" : "192.168.178.1",
          static_cast<std::int32_t>(size + (tcp ? 40 : 28)), tcp ? "TCP" : "UDP",
          tcp ? "SrcPort=51234 DstPort=443 Flags=ACK PSH Seq=3735928559 Ack=305419896 Win=501"
              : "SrcPort=53124 DstPort=53",
          payload.data(), static_cast<std::int32_t>(size)));
    }
    // Created here so the folder exists before any export or copy, whichever benchmark runs first.
    std::filesystem::create_directories(kFolder);
    return s;
  }();
  return *store;
}

void BM_ExportFullStore(benchmark::State& state) {
  Store& store = FullStore();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const FileResult result = ExportPackets(kExport, store.list);
    if (!result.ok) state.SkipWithError(result.reason.c_str());
    // Every export writes the same store, so the size from the last iteration stands for all of
    // them.
    bytes = std::filesystem::file_size(kExport);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  // Divides by the number of generated packets, all of which went through StoreAndTrim.
  state.counters["avg_payload"] =
      static_cast<double>(store.payload_bytes) / PacketList::PacketListLimit;
}

void BM_CopyFile(benchmark::State& state) {
  // A run filtered to the copy benchmarks still needs the source file; it is exported once,
  // outside the timed loop.
  if (!std::filesystem::exists(kExport)) ExportPackets(kExport, FullStore().list);
  const auto bytes = std::filesystem::file_size(kExport);
  for (auto _ : state) {
    // No flush here, so the copy can end while its data is still in the page cache.
    std::filesystem::copy_file(kExport, kCopy, std::filesystem::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

// A read/write loop into a fresh file, flushed to disk like the export's.
void BM_CopyReadWriteFsync(benchmark::State& state) {
  if (!std::filesystem::exists(kExport)) ExportPackets(kExport, FullStore().list);
  const auto bytes = std::filesystem::file_size(kExport);
  std::vector<char> buffer(std::size_t{1} << 20);
  for (auto _ : state) {
    const int in = ::open(kExport.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(kCopy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ssize_t n = 0;
    // Stops at end of file (0) or a read error (-1); a short write also ends the copy early.
    while ((n = ::read(in, buffer.data(), buffer.size())) > 0) {
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
    }
    ::fsync(out);
    ::close(out);
    ::close(in);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

// Real time is measured because waiting on the disk does not show as CPU time.
BENCHMARK(BM_ExportFullStore)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_CopyReadWriteFsync)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  std::filesystem::remove_all(kFolder, ec);
  return 0;
}
