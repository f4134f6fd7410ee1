#!/usr/bin/env bash
# What naming each row's program costs a live capture: 100-byte UDP on lo in
# a private network namespace, at each rate, into
#   - lumacap-cli printing its rows (to /dev/null), without and with --program,
#   - the desktop program (offscreen, Autoscroll on), which names programs in
#     every live capture,
# first with the datagrams of one flow, then with every datagram a flow of
# its own (udp_flood's "new": the look-up's worst case, each new flow asked
# of the kernel). One line each: datagrams lost, CPU with the capture helper
# in percent of one core, peak resident memory.
#
#   sudo bench/program_cost.sh [BUILD_DIR] [SECONDS] [RATE...]
#   sudo bench/program_cost.sh build-rel 5 100000 200000
#
# Needs what bench/live_rate.sh needs (a build with udp_flood and
# close_on_signal.so). No traffic leaves the namespace.
set -euo pipefail
if [ -z "${LUMACAP_IN_NETNS:-}" ]; then
  exec env LUMACAP_IN_NETNS=1 unshare -n "$0" "$@"
fi
cd "$(dirname "$0")/.."
build=${1:-build-rel}
seconds=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(100000 200000)
flood="$build/bench/udp_flood"
[ -x "$flood" ] || { echo "no $flood: build it first" >&2; exit 1; }
. bench/measure_helpers.sh
live_setup
set_pinning "${PIN:-}"
. bench/live_measure.sh

# label, program, rate: measures and prints one line.
measure() {
  measure_live "$2" "$3"
  printf '%-28s %-10s %7s/s  sent %8s  lost %7s  CPU %5.1f%%  peak %6s KiB\n' \
    "$1" "${flood_port:-one flow}" "$(rate_name "$3")" "$live_sent" "$live_lost" "$live_cpu" "$live_peak_kib"
}

echo "$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $seconds s per rate"
for flood_port in "" new; do
  for rate in "${rates[@]}"; do
    cli_args=""
    measure "lumacap-cli" lumacap-cli "$rate"
    cli_args="--program"
    measure "lumacap-cli --program" lumacap-cli "$rate"
    if have lumacap; then measure "desktop program" lumacap "$rate"; fi
  done
done
