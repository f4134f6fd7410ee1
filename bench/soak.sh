#!/usr/bin/env bash
# Soak: a steady stream of UDP datagrams of mixed sizes on the loopback
# interface of a private network namespace for many minutes, captured at the
# same time by `lumacap-cli -q -i lo` and by the desktop program (offscreen,
# Autoscroll on, on lo, the only interface up in the namespace). Prints each
# program's resident memory (VmRSS) once the store is full and then every
# minute, with the machine's load average beside it (the measurement itself
# adds about 1; anything else running shows there); at the end its peak
# (VmHWM) and its counts. Memory should
# stay flat once the store holds its 100000 rows: the oldest rows are trimmed
# as new ones come. The desktop program's window is clicked on meanwhile
# (selection_probe.so, a row every 100 ms): each line also gives how soon
# those clicks showed their payload, median/99%/max in ms (clicks), over the
# time since the line before.
#
#   bench/soak.sh [BUILD_DIR] [MINUTES] [RATE] [SIZES]
#   bench/soak.sh build-rel 10 20000 100-1400
#   PROGRAMS=lumacap bench/soak.sh build-rel 10
#
# SIZES: whole datagram bytes, one size or MIN-MAX (udp_flood). The desktop
# program is measured as in bench/live_rate.sh (an unmodified copy, closed
# with SIGTERM through close_on_signal.so, counts from -DEBUG); PIN works as
# there. Needs root. No traffic leaves the namespace.
set -euo pipefail
if [ -z "${LUMACAP_IN_NETNS:-}" ]; then
  exec env LUMACAP_IN_NETNS=1 unshare -n "$0" "$@"
fi
cd "$(dirname "$0")/.."
build=${1:-build}
minutes=${2:-10}
rate=${3:-20000}
sizes=${4:-100-1400}
programs=${PROGRAMS:-lumacap-cli lumacap}
flood="$build/bench/udp_flood"
[ -x "$flood" ] || { echo "no $flood: build it first" >&2; exit 1; }
ip link set lo up

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
. bench/measure_helpers.sh
set_pinning "${PIN:-}"
desktop_probe=selection_probe

declare -A pid_of
for name in $programs; do
  case $name in
    lumacap-cli)
      [ -x "$build/lumacap-cli" ] || { echo "no $build/lumacap-cli" >&2; exit 1; }
      "${capture_cpus[@]}" "$build/lumacap-cli" -q -i lo 2> "$work/$name.log" &
      pid_of[$name]=$! ;;
    lumacap)
      if [ ! -x "$build/lumacap" ] || [ ! -f "$build/bench/close_on_signal.so" ] ||
         [ ! -f "$build/bench/selection_probe.so" ]; then
        echo "no $build/lumacap or its bench preloads in $build/bench" >&2; exit 1
      fi
      start_desktop_program "$build" "$work" "$work/$name.log"
      pid_of[$name]=$capture_pid ;;
    *) echo "unknown program $name" >&2; exit 2 ;;
  esac
  pids+=("${pid_of[$name]}")
done
for name in $programs; do wait_capturing "$name" "$work/$name.log"; done

seconds=$(( minutes * 60 ))
echo "$(nproc) cores; $rate datagrams/s of $sizes bytes for $minutes min${PIN:+; capture on CPU ${PIN%%:*}, sender on CPU ${PIN##*:}}"
header="minute  load"
for name in $programs; do header+=$(printf '  %20s' "$name RSS MiB"); done
[ -z "${pid_of[lumacap]:-}" ] || header+="  click to payload ms: median/99%/max (clicks)"
echo "$header"
"${sender_cpus[@]}" "$flood" "$rate" "$seconds" "$sizes" > "$work/flood.out" &
flood_pid=$!
pids+=("$flood_pid")
start=$(date +%s)

# One line: the time in minutes, the load average and each program's
# resident memory.
report() {
  local line
  line=$(printf '%6s  %4s' "$1" "$(cut -d' ' -f1 /proc/loadavg)")
  for name in $programs; do
    line+=$(printf '  %20s' "$(awk -v k="$(rss_kib "${pid_of[$name]}")" 'BEGIN { printf "%.1f", k / 1024 }')")
  done
  [ -z "${pid_of[lumacap]:-}" ] || line+="  $(probe_figures "${pid_of[lumacap]}" "$work/lumacap.log")"
  echo "$line"
}

# The store fills in 100000 / rate seconds; the first line comes just after.
sleep $(( 100000 / rate + 5 ))
report "$(awk -v s=$(( $(date +%s) - start )) 'BEGIN { printf "%.2f", s / 60 }')"
for (( minute = 1; minute <= minutes; minute++ )); do
  now=$(( $(date +%s) - start ))
  [ $(( minute * 60 )) -le "$now" ] || sleep $(( minute * 60 - now ))
  report "$minute"
done
wait "$flood_pid" || true
sent=$(awk '{print $2}' "$work/flood.out")
echo "sender: $(cat "$work/flood.out")"

for name in $programs; do
  pid=${pid_of[$name]}
  lag=$(wait_idle "$pid")
  peak=$(awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")
  kill -TERM "$pid"
  wait_gone "$pid"
  read -r received dropped <<< "$(capture_counts "$name" "$work/$name.log")"
  printf '%-12s peak %7s MiB  received %9s  lost %7s  kernel dropped %7s  caught up after %s s\n' \
    "$name" "$peak" "${received:-?}" "$(( sent - ${received:-0} ))" "${dropped:-?}" "$lag"
done
