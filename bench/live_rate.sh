#!/usr/bin/env bash
# Live capture rate: 100-byte UDP datagrams on the loopback interface of a
# private network namespace, at rising rates, into `lumacap-cli -q -i lo`,
# into the desktop program (offscreen, Autoscroll on, capturing on lo, the
# only interface up in the namespace) and into
# `tcpdump -i lo -B 32768 -w /dev/null` when it is installed.
#
#   bench/live_rate.sh [BUILD_DIR] [SECONDS] [RATE...]
#   PROGRAMS="lumacap-cli lumacap tcpdump" bench/live_rate.sh build-rel 10 50000
#   PIN=1:0 bench/live_rate.sh build-rel
#
# A rate of 0 sends as fast as the sender can ("max" in the lines).
#
# PIN=CAPTURE_CPUS:SENDER_CPUS runs the capturing program on the first CPUs
# and the sender on the others (taskset). On a machine with two cores the
# sender otherwise shares them with the capture; the desktop program's
# capture thread and main thread then wake each other across cores for every
# datagram, which costs far more than on one core.
#
# For each program and rate, one line: datagrams sent and the rate the sender
# reached, what the program received, what it lost (sent - received), the
# kernel's drop count as the program reports it, how long after the last
# datagram it had caught up (its CPU time stopped growing), and the CPU time
# it used from the first datagram until then, in percent of one core. On
# loopback the kernel hands every datagram to a capture twice, as sent and as
# received (libpcap discards the sent copy), and counts both copies when the
# buffer is full: the drop count may exceed the datagrams lost. A rate is held
# when nothing is lost and the program catches up at once; a program slower
# than the rate can hide that for a few seconds in its 32 MiB kernel buffer,
# hence 10 seconds per rate by default.
#
# The desktop program is the unmodified binary, started from a copy in a
# temporary folder (so it reads and writes its own fresh settings file there)
# with -AUTOSTART -NOPROMPTONCLOSE -DEBUG; its counts are the ones it prints
# with -DEBUG when its capture stops. It is closed with SIGTERM through the
# bench's close_on_signal.so (LD_PRELOAD), which closes its window the way a
# user's close does.
#
# Needs root (for the namespace), the udp_flood program of the bench build,
# and for the desktop program close_on_signal.so. No traffic leaves the
# namespace.
set -euo pipefail
if [ -z "${LUMACAP_IN_NETNS:-}" ]; then
  exec env LUMACAP_IN_NETNS=1 unshare -n "$0" "$@"
fi
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${2:-10}
shift $(( $# > 2 ? 2 : $# ))
rates=("$@")
[ ${#rates[@]} -gt 0 ] || rates=(10000 20000 50000 100000 150000 200000)
programs=${PROGRAMS:-lumacap-cli lumacap tcpdump}
flood="$build/bench/udp_flood"
[ -x "$flood" ] || { echo "no $flood: build it first" >&2; exit 1; }
. bench/measure_helpers.sh
live_setup
set_pinning "${PIN:-}"

. bench/live_measure.sh

# name, rate: measures and prints one line.
measure() {
  measure_live "$1" "$2"
  printf '%-12s asked %7s/s  sent %8s at %7s/s  received %8s  lost %7s  kernel dropped %7s  caught up after %5s s  CPU %3.0f%%\n' \
    "$1" "$(rate_name "$2")" "$live_sent" "$live_reached" "$live_received" "$live_lost" "$live_dropped" "$live_lag" "$live_cpu"
}

echo "$(nproc) cores, load $(cut -d' ' -f1 /proc/loadavg), $seconds s per rate${PIN:+, capture on CPU ${PIN%%:*}, sender on CPU ${PIN##*:}}"
for rate in "${rates[@]}"; do
  for name in $programs; do
    if have "$name"; then measure "$name" "$rate"; fi
  done
done
