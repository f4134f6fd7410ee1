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
out=${TMPDIR:-/tmp}/lumacap-mix-$count.tsv

[ -x "$cli" ] || { echo "no $cli: build it first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }
. bench/replay_helpers.sh
prepare_mix "$count"
file=$mix_file
trap 'rm -f "$out"' EXIT

best() {  # name, command...: the run with the best elapsed of three
  local name=$1 e u s m
  shift
  read -r e u s m <<< "$(time_runs 3 "$@" | sort -n -k1,1 | head -1)"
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
