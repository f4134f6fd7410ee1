#!/usr/bin/env bash
# Live capture rate: 100-byte UDP datagrams on the loopback interface of a
# private network namespace, at rising rates. For each rate: what
# `lumacap-cli -q -i lo` received and what the kernel dropped, next to
# `tcpdump -i lo -B 32768 -w /dev/null` at the same rate (when installed;
# its "received by filter" count is its own and not comparable).
#
#   bench/live_rate.sh [BUILD_DIR] [SECONDS] [RATE...]
#
# Needs root (for the namespace) and the udp_flood program of the bench
# build. No traffic leaves the namespace.
set -euo pipefail
if [ -z "${LUMACAP_IN_NETNS:-}" ]; then
  exec env LUMACAP_IN_NETNS=1 unshare -n "$0" "$@"
fi
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-3}
shift $(( $# > 2 ? 2 : $# ))
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(50000 100000 200000 400000 600000 800000 1000000)
cli="$build/lumacap-cli"
flood="$build/bench/udp_flood"
for f in "$cli" "$flood"; do [ -x "$f" ] || { echo "no $f: build it first" >&2; exit 1; }; done
ip link set lo up

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# capture name, rate: starts the capture, sends, stops it, prints one line.
measure() {
  local name=$1 rate=$2 pid sent reached received dropped
  case $name in
    lumacap-cli) "$cli" -q -i lo 2> "$log" & pid=$! ;;
    tcpdump) tcpdump -i lo -B 32768 -w /dev/null 2> "$log" & pid=$! ;;
  esac
  sleep 0.5
  local report
  report=$("$flood" "$rate" "$seconds" 100)
  sent=$(awk '{print $2}' <<< "$report")
  # The sender may fall short of the rate asked for on a busy machine.
  reached=$(awk '{gsub(/[(]/, "", $7); print $7}' <<< "$report")
  sleep 0.5
  kill -INT "$pid"
  wait "$pid" || true
  case $name in
    lumacap-cli)
      received=$(awk '/datagrams received/ {print $1}' "$log")
      dropped=$(awk '/dropped by the kernel/ {print $1}' "$log") ;;
    tcpdump)
      received=$(awk '/packets received by filter/ {print $1}' "$log")
      dropped=$(awk '/packets dropped by kernel/ {print $1}' "$log") ;;
  esac
  printf '%-12s asked %8s/s  sent %8s at %8s/s  received %9s  kernel dropped %8s\n' \
    "$name" "$rate" "$sent" "$reached" "${received:-?}" "${dropped:-?}"
}

echo "$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $seconds s per rate"
for rate in "${rates[@]}"; do
  measure lumacap-cli "$rate"
  if command -v tcpdump > /dev/null; then measure tcpdump "$rate"; fi
done
