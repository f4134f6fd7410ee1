#!/usr/bin/env bash
# Whole-program figures on a capture file: lumacap-cli reading a realistic mix
# of 1,000,000 datagrams and writing the export, next to tcpdump and tshark on
# the same file when they are installed (they are not project dependencies).
#
#   bench/replay.sh [BUILD_DIR] [DATAGRAMS]
#
# Best of three runs each: elapsed and CPU seconds, peak resident memory.
# Needs /usr/bin/time (Debian package "time"). Use a Release build:
#   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release -DLUMACAP_GUI=OFF
#   cmake --build build-rel --target lumacap-cli
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
count=${2:-1000000}
cli="$build/lumacap-cli"
gen=${GEN_PCAP:-../shared/tools/gen_pcap.py}
file=${TMPDIR:-/tmp}/lumacap-mix-$count.pcap
out=${TMPDIR:-/tmp}/lumacap-mix-$count.tsv

[ -x "$cli" ] || { echo "no $cli: build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
[ -f "$file" ] || python3 "$gen" "$file" "$count" --seed 1 >&2
cat "$file" > /dev/null  # into the page cache, so every program reads from memory
times=$(mktemp)
trap 'rm -f "$times" "$out"' EXIT

best() {  # name, command...: best elapsed of three runs
  local name=$1; shift
  local line best_line="" best_e=""
  for _ in 1 2 3; do
    /usr/bin/time -o "$times" -f "%e %U %S %M" "$@" > /dev/null 2> /dev/null
    line=$(tail -1 "$times")
    local e=${line%% *}
    if [ -z "$best_e" ] || awk "BEGIN{exit !($e < $best_e)}"; then best_e=$e; best_line=$line; fi
  done
  read -r e u s m <<< "$best_line"
  printf '%-12s %8s s  %6s s user  %6s s sys  %7.1f MiB peak\n' "$name" "$e" "$u" "$s" \
    "$(awk "BEGIN{print $m/1024}")"
}

echo "file: $file ($count datagrams, $(du -m "$file" | cut -f1) MiB); $(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg)"
best lumacap-cli "$cli" -q -r "$file" --export "$out"
best "  (no --export)" "$cli" -q -r "$file"
if command -v tcpdump > /dev/null; then
  best tcpdump tcpdump -nn -r "$file"
fi
if command -v tshark > /dev/null; then
  best tshark tshark -r "$file" -T fields -e ip.src -e ip.dst -e ip.len -e ip.proto
fi
