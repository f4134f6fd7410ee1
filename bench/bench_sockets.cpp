// The socket owner look-up's parts: a scan of this machine's /proc, and the
// kernel's answers for one flow or a burst. Runs in a network namespace of
// its own when it may (root), so the dumps see only its sockets; otherwise in
// the current one, on loopback ports it binds itself.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "sockets/owner_lookup.h"
#include "sockets/process_map.h"
#include "sockets/socket_diag.h"
#include "support/network_namespace.h"

namespace {

using namespace lumacap::sockets;

constexpr std::uint8_t kLoopback[4] = {127, 0, 0, 1};

// A socket bound to 127.0.0.1 for the whole run; its flow's key.
FlowKey BoundKey(int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      (type == SOCK_STREAM && ::listen(fd, 4) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::perror("socket");
  }
  return MakeFlowKey(type == SOCK_STREAM ? kTcp : kUdp, 4, kLoopback, ntohs(address.sin_port),
                     kLoopback, 9);
}

// The whole of /proc, with this process holding range(0) more sockets.
void BM_ProcessMapScan(benchmark::State& state) {
  std::vector<int> held;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    held.push_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  }
  ProcessMap map;
  for (auto _ : state) map.Rescan();
  state.counters["sockets"] = static_cast<double>(map.size());
  for (const int fd : held) ::close(fd);
}
BENCHMARK(BM_ProcessMapScan)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FindUdp(benchmark::State& state) {
  static const FlowKey key = BoundKey(SOCK_DGRAM);
  SocketDiag diag;
  for (auto _ : state) benchmark::DoNotOptimize(diag.Find(key));
}
BENCHMARK(BM_FindUdp)->Unit(benchmark::kMicrosecond);

void BM_FindTcpListener(benchmark::State& state) {
  static const FlowKey key = BoundKey(SOCK_STREAM);
  SocketDiag diag;
  for (auto _ : state) benchmark::DoNotOptimize(diag.Find(key));
}
BENCHMARK(BM_FindTcpListener)->Unit(benchmark::kMicrosecond);

// No socket on the port: the exact request, then the dumps of the port.
void BM_FindNothing(benchmark::State& state) {
  const FlowKey key = MakeFlowKey(kUdp, 4, kLoopback, 9, kLoopback, 9);
  SocketDiag diag;
  for (auto _ : state) benchmark::DoNotOptimize(diag.Find(key));
}
BENCHMARK(BM_FindNothing)->Unit(benchmark::kMicrosecond);

// A burst of 64 flows, every one found by its exact request.
void BM_FindAll64(benchmark::State& state) {
  static const std::vector<FlowKey> keys = [] {
    std::vector<FlowKey> k;
    for (int i = 0; i < 64; ++i) k.push_back(BoundKey(i % 2 == 0 ? SOCK_DGRAM : SOCK_STREAM));
    return k;
  }();
  SocketDiag diag;
  for (auto _ : state) benchmark::DoNotOptimize(diag.FindAll(keys));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(keys.size()));
}
BENCHMARK(BM_FindAll64)->Unit(benchmark::kMicrosecond);

// The whole look-up of a flow whose process the last scan holds.
void BM_OwnerLookupFind(benchmark::State& state) {
  static const FlowKey key = BoundKey(SOCK_DGRAM);
  OwnerLookup lookup;
  benchmark::DoNotOptimize(lookup.Find(key));  // the first look-up scans
  for (auto _ : state) benchmark::DoNotOptimize(lookup.Find(key));
}
BENCHMARK(BM_OwnerLookupFind)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (const std::string why = lumacap::fixtures::EnterOwnNetworkNamespace(); !why.empty()) {
    std::fprintf(stderr, "in the current network namespace (%s)\n", why.c_str());
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
