#!/usr/bin/env bash
# The performance goals in one run: each figure with its goal beside it and a
# verdict, "ok" or "MISSED".
#
#  1. Replay of a realistic mix of 1,000,000 datagrams (gen_pcap.py --seed 1,
#     made once into $TMPDIR and read into the page cache; bench/replay.sh's
#     file): the median elapsed time of RUNS runs each of `lumacap-cli -q -r`,
#     the same with `--export`, `tcpdump -nn -r`, and libpcap reading the file
#     with nothing else to do (`tcpdump -r F -w /dev/null`), the floor any
#     reader of the file stands on. Goals: lumacap-cli at most twice the floor
#     and a fifth of tcpdump -nn; with --export at most a quarter of it.
#  2. bench_pipeline: the IPv4 and the IPv6 mix with the store at its bound
#     (the 8192-datagram cycles, which leave the caches: the worst case, in
#     batches of 1024 as a capture's reads come), the
#     median of three repetitions, and the store's memory per record beyond
#     the captured bytes it keeps. Goals: IPv4 at least 3,000,000
#     datagrams/s, IPv6 at most 10% longer per datagram, at most 200 bytes a
#     record.
#  3. Live capture of 100-byte UDP datagrams on lo in a private network
#     namespace, measured as bench/live_rate.sh does, at each of RATES by
#     `lumacap-cli -q -i lo`, the desktop program (offscreen, Autoscroll on)
#     and `tcpdump -i lo -B 32768 -w /dev/null`: datagrams sent and lost, CPU
#     time in percent of one core (with the capture helper), peak resident
#     memory (VmHWM, read before the program ends). Meanwhile menu_probe.so
#     opens the desktop program's first menu every 200 ms and times it until
#     the menu has painted. Goals: the desktop program loses nothing at any
#     rate where lumacap-cli loses nothing; every menu opens within 50 ms;
#     lumacap-cli's CPU at 300,000/s at most twice tcpdump's; the desktop
#     program's resident memory flat at the highest rate once its store is
#     full (sampled every half second: the last at most 5% above the first).
#
#   bench/goals.sh [BUILD_DIR] [SECONDS]
#   RATES="100000 300000 0" RUNS=3 bench/goals.sh /elsewhere/build-rel 10
#
# BUILD_DIR (default build-rel, relative to the repository's root or
# absolute) is a Release build of at least:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release
#   cmake --build build-rel --target lumacap lumacap-cli lumacap-capture \
#     udp_flood close_on_signal menu_probe bench_pipeline
# SECONDS per live rate (default 5; a slow program can hide for a few seconds
# in its kernel buffer, so raise it when a figure is close). RATES are
# datagrams/s, 0 being as fast as the sender can (default "100000 200000
# 300000 500000 0"); RUNS is the replay's runs a program (default 5). PIN
# works as in bench/live_rate.sh. A whole run takes about 3 minutes with the
# defaults, the first one a minute more to make the capture file. Needs root
# (for the namespace), tcpdump, python3 and /usr/bin/time. No traffic leaves
# the namespace.
set -euo pipefail
if [ -z "${LUMACAP_IN_NETNS:-}" ]; then
  exec env LUMACAP_IN_NETNS=1 unshare -n "$0" "$@"
fi
cd "$(dirname "$0")/.."
build=${1:-build-rel}
seconds=${2:-5}
read -r -a rates <<< "${RATES:-100000 200000 300000 500000 0}"
runs=${RUNS:-5}
programs=(lumacap-cli lumacap tcpdump)

missing=""
for each in lumacap lumacap-cli lumacap-capture bench/udp_flood bench/bench_pipeline; do
  [ -x "$build/$each" ] || missing+=" $each"
done
for each in bench/close_on_signal.so bench/menu_probe.so; do
  [ -f "$build/$each" ] || missing+=" $each"
done
if [ -n "$missing" ]; then
  echo "$build lacks:$missing. Build them first:" >&2
  echo "  cmake --build $build --target lumacap lumacap-cli lumacap-capture udp_flood close_on_signal menu_probe bench_pipeline" >&2
  exit 1
fi
for tool in tcpdump python3 /usr/bin/time; do
  command -v "$tool" > /dev/null || { echo "needs $tool" >&2; exit 1; }
done
build=$(realpath "$build")
flood="$build/bench/udp_flood"
. bench/measure_helpers.sh
live_setup
. bench/live_measure.sh
. bench/replay_helpers.sh
set_pinning "${PIN:-}"
desktop_probe=menu_probe

met=0 judged=0
# label, figure, goal, condition (an awk expression of the figures; one
# that is not, as when a figure is missing, fails): one goal's line, its
# verdict first.
goal() {
  local verdict=MISSED
  if awk "BEGIN { exit !($4) }" 2> /dev/null; then verdict=ok; met=$(( met + 1 )); fi
  judged=$(( judged + 1 ))
  printf '  %-6s  %s: %s (goal %s)\n' "$verdict" "$1" "$2" "$3"
}

# Reads numbers on standard input, prints their median.
median() {
  sort -n | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

# a, b: a / b to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "?" }'; }

# number: with thousands separated by commas.
thousands() {
  awk -v n="$1" 'BEGIN { s = sprintf("%.0f", n); while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", s); print s }'
}

# rate: as the goals name it.
rate_label() {
  if [ "$1" = 0 ]; then echo "the sender's max"; else echo "$(thousands "$1")/s"; fi
}

mib() { awk -v k="$1" 'BEGIN { if (k ~ /^[0-9]+$/) printf "%.1f", k / 1024; else print "?" }'; }

echo "Lumacap performance goals: $build ($(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt" 2> /dev/null || echo "unknown") build)"
echo "$(nproc) cores, load averages $(cut -d' ' -f1-3 /proc/loadavg), $(date '+%F %T')"

# 1. Replay.
prepare_mix 1000000
export_file="$work/export.tsv"
echo
echo "Replay of 1,000,000 datagrams ($mix_file, $(du -m "$mix_file" | cut -f1) MiB), median elapsed of $runs runs:"
elapsed() { time_runs "$runs" "$@" | awk '{print $1}' | median; }
replay_cli=$(elapsed "$build/lumacap-cli" -q -r "$mix_file")
replay_export=$(elapsed "$build/lumacap-cli" -q -r "$mix_file" --export "$export_file")
replay_tcpdump=$(elapsed tcpdump -nn -r "$mix_file")
replay_floor=$(elapsed tcpdump -r "$mix_file" -w /dev/null)
printf '  %-46s %6s s\n' "lumacap-cli -q -r" "$replay_cli" "lumacap-cli -q -r --export" "$replay_export" \
  "tcpdump -nn -r" "$replay_tcpdump" "tcpdump -r -w /dev/null (libpcap's floor)" "$replay_floor"
to_floor=$(ratio "$replay_cli" "$replay_floor")
to_tcpdump=$(ratio "$replay_cli" "$replay_tcpdump")
export_to_tcpdump=$(ratio "$replay_export" "$replay_tcpdump")
goal "lumacap-cli -q -r / libpcap's floor" "$to_floor" "<= 2" "$to_floor <= 2"
goal "lumacap-cli -q -r / tcpdump -nn -r" "$to_tcpdump" "<= 0.2" "$to_tcpdump <= 0.2"
goal "lumacap-cli -q -r --export / tcpdump -nn -r" "$export_to_tcpdump" "<= 0.25" \
  "$export_to_tcpdump <= 0.25"

# 2. The pipeline and the store's memory: the medians of bench_pipeline's
# repetitions, as "name datagrams/s bytes-per-record".
echo
echo "Pipeline (bench_pipeline, store at its bound, median of 3 repetitions):"
pipeline=$("$build/bench/bench_pipeline" \
  --benchmark_filter='^BM_ProcessPacket(Ipv6)?/mix6?:8192/batch:1024$|^BM_StoreMemoryPerRecord' \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true --benchmark_format=json 2> /dev/null |
  python3 -c '
import json, sys
for b in json.load(sys.stdin)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        print(b["run_name"].split("/")[0], b.get("items_per_second", 0), b.get("overhead_bytes_per_record", 0))
')
ipv4=$(awk '$1 == "BM_ProcessPacket" {print $2}' <<< "$pipeline")
ipv6=$(awk '$1 == "BM_ProcessPacketIpv6" {print $2}' <<< "$pipeline")
overhead=$(awk '$1 == "BM_StoreMemoryPerRecord" {printf "%.0f", $3}' <<< "$pipeline")
ns() { awk -v r="$1" 'BEGIN { printf "%.0f", 1e9 / r }'; }
goal "IPv4 mix" "$(thousands "$ipv4") datagrams/s, $(ns "$ipv4") ns each" ">= 3,000,000/s" \
  "$ipv4 >= 3000000"
goal "IPv6 mix" "$(thousands "$ipv6") datagrams/s, $(ns "$ipv6") ns each, $(awk -v a="$ipv4" -v b="$ipv6" \
  'BEGIN { printf "%+.1f%%", 100 * (a / b - 1) }') time per datagram against IPv4" "<= +10%" \
  "$ipv4 / $ipv6 <= 1.1"
goal "store memory per record beyond the captured bytes" "$overhead bytes" "<= 200" \
  "$overhead <= 200"

# 3. Live.
echo
echo "Live, 100-byte UDP datagrams on lo in a private namespace, $seconds s a rate${PIN:+, capture on CPU ${PIN%%:*}, sender on CPU ${PIN##*:}}:"
printf '  %-12s %8s %9s %10s %8s %6s %9s  %s\n' program asked/s sent reached/s lost CPU% "peak MiB" \
  "menu opens in ms: median/99%/max (menus)"
declare -A received lost cpu menus rss
for rate in "${rates[@]}"; do
  for name in "${programs[@]}"; do
    measure_live "$name" "$rate"
    key="$name/$rate"
    received[$key]=$live_received
    lost[$key]=$live_lost
    cpu[$key]=$live_cpu
    menus[$key]=$live_probe
    rss[$key]=$live_rss_samples
    printf '  %-12s %8s %9s %10s %8s %6s %9s  %s\n' "$name" "$(rate_name "$rate")" "$live_sent" \
      "$live_reached" "$live_lost" "$live_cpu" "$(mib "$live_peak_kib")" "$live_probe"
  done
done

echo "Live goals:"
# The desktop program against lumacap-cli, rate by rate.
losses="" unjudged=""
for rate in "${rates[@]}"; do
  if [ "${lost[lumacap-cli/$rate]}" != "?" ] && [ "${lost[lumacap-cli/$rate]}" -gt 0 ]; then
    unjudged+="${unjudged:+,} $(rate_label "$rate")"
  elif [ "${lost[lumacap/$rate]}" = "?" ] || [ "${lost[lumacap/$rate]}" -gt 0 ]; then
    losses+="${losses:+,} $(rate_label "$rate")"
  fi
done
where="nothing lost"
[ -z "$losses" ] || where="lost at$losses"
goal "the desktop program loses nothing where lumacap-cli loses nothing" "$where" "none lost" \
  "${#losses} == 0"
[ -z "$unjudged" ] || echo "          (not judged where lumacap-cli lost datagrams too:$unjudged)"

# The slowest menu of all, and where; a rate with no menu opened fails.
worst=0 worst_at="" unopened=""
for rate in "${rates[@]}"; do
  figures=${menus[lumacap/$rate]}
  most=$(sed -n 's/^[0-9.]*\/[0-9.]*\/\([0-9.]*\) ([1-9][0-9]*)$/\1/p' <<< "$figures")
  if [ -z "$most" ]; then unopened+="${unopened:+,} $(rate_label "$rate")"; continue; fi
  if awk -v a="$most" -v b="$worst" 'BEGIN { exit !(a > b) }'; then worst=$most worst_at=$(rate_label "$rate"); fi
done
if [ -n "$unopened" ]; then
  goal "menus open within 50 ms" "no menu opened at$unopened" "<= 50 ms" "0"
else
  goal "menus open within 50 ms" "slowest $worst ms, at $worst_at" "<= 50 ms" "$worst <= 50"
fi

if [ -n "${cpu[lumacap-cli/300000]:-}" ]; then
  cli_cpu=${cpu[lumacap-cli/300000]} tcpdump_cpu=${cpu[tcpdump/300000]}
  goal "lumacap-cli's CPU at 300,000/s against tcpdump's" \
    "$(ratio "$cli_cpu" "$tcpdump_cpu") times, $cli_cpu% against $tcpdump_cpu%" "<= 2 times" \
    "$cli_cpu <= 2 * $tcpdump_cpu"
else
  echo "  ?       lumacap-cli's CPU at 300,000/s against tcpdump's: not judged, 300000 is not among RATES"
fi

# The highest rate: the sender's most when it was measured.
highest=${rates[0]}
for rate in "${rates[@]}"; do
  if [ "$rate" = 0 ] || { [ "$highest" != 0 ] && [ "$rate" -gt "$highest" ]; }; then highest=$rate; fi
done
# Memory grows until the store holds its 100000 records, then stays flat. At
# the pace the desktop program took datagrams in, its store was full after
# 100000 / (received / SECONDS) seconds; the samples from a second after that
# on are judged: "first last count", empty when the store was never full.
read -r first last samples <<< "$(awk -v r="${received[lumacap/$highest]}" -v s="$seconds" \
  -v list="${rss[lumacap/$highest]}" 'BEGIN {
    if (r !~ /^[0-9]+$/ || r < 100000) exit
    full = s * 100000 / r + 1
    n = split(list, each, " ")
    for (i = 1; i <= n; i++) {
      split(each[i], sample, ":")
      if (sample[1] < full || sample[2] !~ /^[0-9]+$/) continue
      if (++count == 1) first = sample[2]
      last = sample[2]
    }
    if (count > 0) print first, last, count
  }')"
label="the desktop program's VmRSS flat at $(rate_label "$highest") once its store is full"
if [ "${samples:-0}" -ge 2 ]; then
  goal "$label" "$(mib "$first") -> $(mib "$last") MiB" "last <= first + 5%" "$last <= $first * 1.05"
else
  echo "  ?       $label: not judged, too few samples with the store full (raise SECONDS)"
fi
echo
echo "$met of $judged goals met; load averages $(cut -d' ' -f1-3 /proc/loadavg); took $(( SECONDS / 60 )) min $(( SECONDS % 60 )) s"
