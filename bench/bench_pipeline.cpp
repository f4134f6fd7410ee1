// The cost of one datagram through the engine (decode, store, trim, hand-off)
// over a traffic mix like a busy desktop's, the same over IPv6 and with the
// Program column's look-up, and the store's memory per record beyond the
// captured bytes it keeps.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "core/packet_list.h"
#include "core/packet_pipeline.h"
#include "core/program_table.h"
#include "sockets/program_namer.h"
#include "support/datagram_builder.h"

namespace {

using namespace lumacap;
using namespace lumacap::fixtures;

std::uint16_t Ephemeral(std::mt19937& rng) {
  return static_cast<std::uint16_t>(32768 + rng() % 28000);
}

Ipv4Fields Hosts(std::mt19937& rng) {
  static const char* const kHosts[] = {"192.168.1.10",  "192.168.1.1",   "10.0.0.5",
                                       "142.250.74.46", "151.101.1.140", "8.8.8.8",
                                       "224.0.0.251",   "52.94.236.248"};
  Ipv4Fields ip;
  ip.source = kHosts[rng() % 8];
  ip.destination = kHosts[rng() % 8];
  return ip;
}

Bytes TcpOfTheMix(std::mt19937& rng) {
  // Pure ACKs and bulk data dominate real TCP; handshakes and resets are rare.
  static const std::uint8_t kFlags[] = {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x18,
                                        0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x02, 0x12, 0x11, 0x04};
  TcpFields t;
  t.flags = kFlags[rng() % 20];
  t.source_port = rng() % 2 ? 443 : Ephemeral(rng);
  t.destination_port = t.source_port == 443 ? Ephemeral(rng) : 443;
  t.seq = static_cast<std::uint32_t>(rng());
  t.ack = static_cast<std::uint32_t>(rng());
  t.window = static_cast<std::uint16_t>(rng());
  t.data_offset = rng() % 10 < 7 ? 8 : 5;  // most stacks send time stamps
  std::size_t data = 0;
  if (t.flags == 0x18) {
    data = 1 + rng() % 1400;
  } else if (t.flags == 0x10 && rng() % 2) {
    data = 1400 - (t.data_offset - 5) * 4;  // a full segment of a bulk transfer
  }
  return TcpDatagram(t, Pattern(data, static_cast<std::uint8_t>(rng())), Hosts(rng));
}

Bytes UdpOfTheMix(std::mt19937& rng) {
  static const std::uint16_t kPorts[] = {53, 443, 123, 5353, 1900, 51820};
  const std::uint16_t service = kPorts[rng() % 6];
  const std::size_t data = service == 443 ? 1200 : 20 + rng() % 480;
  return UdpIpDatagram(Ephemeral(rng), service, Pattern(data), Hosts(rng));
}

Bytes IcmpOfTheMix(std::mt19937& rng) {
  const unsigned r = rng() % 10;
  if (r < 7) return Ipv4(1, IcmpEcho(r < 4 ? 8 : 0, Pattern(56)), Hosts(rng));
  const Bytes quoted = UdpIpDatagram(Ephemeral(rng), 33434);
  return Ipv4(1, IcmpMessage(r < 9 ? 3 : 11, r < 9 ? 3 : 0, Concat({0, 0, 0, 0}, quoted)),
              Hosts(rng));
}

Bytes IgmpOfTheMix(std::mt19937& rng) {
  static const std::uint8_t kTypes[] = {0x11, 0x16, 0x17, 0x22};
  return Ipv4(2, IgmpMessage(kTypes[rng() % 4], 100), {.ihl = 6});
}

Bytes OtherOfTheMix(std::mt19937& rng) {
  static const std::uint8_t kProtocols[] = {89, 50, 47};
  return Ipv4(kProtocols[rng() % 3], Pattern(24 + rng() % 100), Hosts(rng));
}

// About 59.5% TCP, 30% UDP, 8% ICMP, 2% IGMP and 0.5% other protocols.
const std::vector<Bytes>& Mix() {
  static const std::vector<Bytes> mix = [] {
    std::mt19937 rng(7);
    std::vector<Bytes> out;
    out.reserve(8192);
    for (int i = 0; i < 8192; ++i) {
      const unsigned r = rng() % 1000;
      if (r < 595) {
        out.push_back(TcpOfTheMix(rng));
      } else if (r < 895) {
        out.push_back(UdpOfTheMix(rng));
      } else if (r < 975) {
        out.push_back(IcmpOfTheMix(rng));
      } else if (r < 995) {
        out.push_back(IgmpOfTheMix(rng));
      } else {
        out.push_back(OtherOfTheMix(rng));
      }
    }
    return out;
  }();
  return mix;
}

Ipv6Fields Hosts6(std::mt19937& rng) {
  static const char* const kHosts[] = {"2001:db8:85a3::8a2e:370:7334",
                                       "fe80::1ff:fe23:4567:890a",
                                       "2a00:1450:4001:82b::200e",
                                       "2606:4700::6810:84e5",
                                       "2001:4860:4860::8888",
                                       "ff02::fb",
                                       "fd00::1",
                                       "::ffff:192.0.2.1"};
  Ipv6Fields ip;
  ip.source = kHosts[rng() % 8];
  ip.destination = kHosts[rng() % 8];
  return ip;
}

// The transport bytes of an IPv4 datagram of the mix behind an IPv6 header.
Bytes AsIpv6(const Bytes& ipv4, std::mt19937& rng) {
  const auto header = static_cast<std::ptrdiff_t>((ipv4[0] & 0x0F) * 4);
  return Ipv6(ipv4[9], Bytes(ipv4.begin() + header, ipv4.end()), Hosts6(rng));
}

Bytes Icmpv6OfTheMix(std::mt19937& rng) {
  const unsigned r = rng() % 10;
  if (r < 6) return Ipv6(58, IcmpEcho(r < 3 ? 128 : 129, Pattern(56)), Hosts6(rng));
  if (r < 9) {
    return Ipv6(58, IcmpMessage(r < 8 ? 135 : 136, 0, Concat(Bytes(4), Pattern(24))), Hosts6(rng));
  }
  const Bytes quoted = Ipv6(17, UdpMessage(Ephemeral(rng), 33434));
  return Ipv6(58, IcmpMessage(1, 4, Concat(Bytes(4), quoted)), Hosts6(rng));
}

// A version 2 listener report behind a Hop-by-Hop header with a router alert.
Bytes MldOfTheMix(std::mt19937& rng) {
  const Bytes record = {4, 0, 0, 0, 0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFB};
  return Ipv6(
      0,
      Concat(OptionsHeader(58, {0x05, 2, 0, 0}), IcmpMessage(143, 0, Concat({0, 0, 0, 1}, record))),
      Hosts6(rng));
}

// The proportions of Mix() over IPv6: ICMPv6 in ICMP's share, MLD in IGMP's.
const std::vector<Bytes>& Mix6() {
  static const std::vector<Bytes> mix = [] {
    std::mt19937 rng(6);
    std::vector<Bytes> out;
    out.reserve(8192);
    for (int i = 0; i < 8192; ++i) {
      const unsigned r = rng() % 1000;
      if (r < 595) {
        out.push_back(AsIpv6(TcpOfTheMix(rng), rng));
      } else if (r < 895) {
        out.push_back(AsIpv6(UdpOfTheMix(rng), rng));
      } else if (r < 975) {
        out.push_back(Icmpv6OfTheMix(rng));
      } else if (r < 995) {
        out.push_back(MldOfTheMix(rng));
      } else {
        out.push_back(AsIpv6(OtherOfTheMix(rng), rng));
      }
    }
    return out;
  }();
  return mix;
}

CaptureTime Tick(CaptureTime t) {
  // One datagram a microsecond: the time stamp text changes second every
  // million datagrams, as it would at a million datagrams a second.
  if (++t.usec == 1000000) {
    t.usec = 0;
    ++t.sec;
  }
  return t;
}

// The first argument is how many distinct datagrams the run cycles through.
// With 8192 (about 4 MB) the next datagram has usually left the caches,
// pushed out by the store's own traffic: the worst case. With 256 it is still
// cached, as a datagram the kernel has just written into the capture buffer
// would be. The second is how many datagrams arrive together: records are
// published to the store (one lock) and handed off once a batch, as a capture
// does with each read; 1 publishes and hands off every record on its own, as
// the desktop program's live capture does while its window keeps up.
//
// `named`: each stored record's program is named as a live capture with the
// Program column does (the look-up's probe on this thread, its thread
// beside it). `counted`: every datagram is added to the traffic statistics,
// as both programs' captures do.
void RunMix(benchmark::State& state, const std::vector<Bytes>& traffic, bool named = false,
            bool counted = false) {
  const std::vector<Bytes> mix(traffic.begin(), traffic.begin() + state.range(0));
  const auto batch = static_cast<std::size_t>(state.range(1));
  // A capture flushes once a read (at most 1024 frames), whether it
  // publishes records together or one by one.
  constexpr std::size_t kRead = 1024;
  PacketList list;
  FilterSettings filters;
  TrafficStats stats;      // outlives the pipeline, which may count into it
  std::int32_t shown = 0;  // a hand-off that only notes the count
  PacketPipeline pipeline(list, filters, [&shown](std::int32_t n) { shown = n; });
  if (batch > 1) pipeline.SetPublishing(PacketPipeline::Publishing::Batched);
  ProgramTable programs;
  std::unique_ptr<sockets::ProgramNamer> namer;
  if (named) {
    namer = std::make_unique<sockets::ProgramNamer>(programs);
    pipeline.SetProgramProbe([&namer](const FlowView& flow) { return namer->Probe(flow); });
  }
  if (counted) pipeline.SetStats(&stats);
  // As the capture thread does after a read it reads on from.
  const auto flush = [&] {
    if (namer) namer->Flush();
    pipeline.Flush(TrafficStats::Handing::IfDue);
  };
  CaptureTime when{1700000000, 0};

  // Fill the store to its bound first, so every 101st datagram trims.
  std::size_t i = 0;
  for (int n = 0; n < PacketList::PacketListLimit; ++n) {
    const Bytes& d = mix[i++ % mix.size()];
    pipeline.ProcessPacket(d.data(), d.size(), when = Tick(when));
    if (i % kRead == 0) flush();
  }
  flush();

  std::int64_t bytes = 0;
  for (auto _ : state) {
    const Bytes& d = mix[i++ % mix.size()];
    benchmark::DoNotOptimize(pipeline.ProcessPacket(d.data(), d.size(), when = Tick(when)));
    bytes += static_cast<std::int64_t>(d.size());
    if (i % kRead == 0) flush();
  }
  flush();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(bytes);
  state.counters["stored"] = static_cast<double>(list.Count());
  if (counted) {
    state.counters["conversations"] = static_cast<double>(stats.Snapshot().conversations.size());
  }
  if (namer) {
    state.counters["looked_up"] = static_cast<double>(namer->LookedUp());
    state.counters["dropped"] = static_cast<double>(namer->Dropped());
  }
  benchmark::DoNotOptimize(shown);
}

void BM_ProcessPacket(benchmark::State& state) { RunMix(state, Mix()); }
BENCHMARK(BM_ProcessPacket)
    ->ArgNames({"mix", "batch"})
    ->Args({8192, 1024})
    ->Args({256, 1024})
    ->Args({8192, 1});

// The same with the Program column on: every record asks the look-up's
// table, and new flows go to its thread.
void BM_ProcessPacketNamed(benchmark::State& state) { RunMix(state, Mix(), true); }
BENCHMARK(BM_ProcessPacketNamed)->ArgNames({"mix", "batch"})->Args({8192, 1024})->Args({8192, 1});

// The same with the traffic statistics counting every datagram.
void BM_ProcessPacketCounted(benchmark::State& state) { RunMix(state, Mix(), false, true); }
BENCHMARK(BM_ProcessPacketCounted)
    ->ArgNames({"mix", "batch"})
    ->Args({8192, 1024})
    ->Args({256, 1024})
    ->Args({8192, 1});

void BM_ProcessPacketIpv6(benchmark::State& state) { RunMix(state, Mix6()); }
BENCHMARK(BM_ProcessPacketIpv6)->ArgNames({"mix6", "batch"})->Args({8192, 1024})->Args({256, 1024});

std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Memory of a full store beyond the captured datagrams it keeps: the row
// texts, the record's fixed part, the allocator's per-block cost and the
// store's own bookkeeping.
void BM_StoreMemoryPerRecord(benchmark::State& state) {
  const std::vector<Bytes>& mix = Mix();
  constexpr int kRecords = PacketList::PacketListLimit;
  double overhead = 0, texts = 0, captured = 0;
  for (auto _ : state) {
    malloc_trim(0);
    const std::size_t before = HeapInUse();
    {
      PacketList list;
      FilterSettings filters;
      PacketPipeline pipeline(list, filters);
      CaptureTime when{1700000000, 0};
      for (int n = 0; n < kRecords; ++n) {
        const Bytes& d = mix[static_cast<std::size_t>(n) % mix.size()];
        pipeline.ProcessPacket(d.data(), d.size(), when = Tick(when));
      }
      const std::size_t after = HeapInUse();
      std::size_t captured_bytes = 0, heap_bytes = 0;
      {
        auto locked = list.LockList();
        if (locked.Count() != kRecords) state.SkipWithError("the mix did not fill the store");
        for (std::int32_t r = 0; r < locked.Count(); ++r) {
          captured_bytes += static_cast<std::size_t>(locked.Get(r)->Captured().GetDataLength());
          heap_bytes += locked.Get(r)->HeapBytes();
        }
      }
      overhead = static_cast<double>(after - before - captured_bytes) / kRecords;
      texts = static_cast<double>(heap_bytes - captured_bytes) / kRecords;
      captured = static_cast<double>(captured_bytes) / kRecords;
    }
  }
  state.counters["overhead_bytes_per_record"] = overhead;
  state.counters["of_which_text_bytes"] = texts;
  state.counters["captured_bytes_per_record"] = captured;
}
BENCHMARK(BM_StoreMemoryPerRecord)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
