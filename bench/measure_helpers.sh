# shellcheck shell=bash disable=SC2034  # sets variables for the scripts that source it
# Shared by the live benchmarks (sourced, not run): the scratch folder of a
# live measurement, starting the desktop program so a script can measure it,
# knowing when a capture runs and when it has caught up, and reading each
# program's final counts.

# Commands run in front of a capturing program and of the sender: empty, or
# "taskset -c CPUS" when the caller pins them (see PIN in bench/live_rate.sh).
capture_cpus=()
sender_cpus=()

# For a live measurement in the script's namespace: lo up, a scratch folder
# ($work) with the capturing program's log ($log), both gone at exit, and
# with them a capturing program still running ($running).
live_setup() {
  ip link set lo up
  work=$(mktemp -d)
  trap '[ -z "${running:-}" ] || kill -KILL "$running" 2> /dev/null; rm -rf "$work"' EXIT
  log="$work/log"
}

# PIN value "CAPTURE_CPUS:SENDER_CPUS" (e.g. "1:0") or empty: sets the two
# command prefixes above.
set_pinning() {
  [ -n "$1" ] || return 0
  command -v taskset > /dev/null || { echo "PIN needs taskset (util-linux)" >&2; exit 1; }
  capture_cpus=(taskset -c "${1%%:*}")
  sender_cpus=(taskset -c "${1##*:}")
}

# build, work folder, log file: starts the desktop program offscreen on the
# default interface with a fresh settings file (Autoscroll on, every datagram
# passes) and sets capture_pid. The copy in the work folder keeps the build
# folder's own settings file out of it: the program keeps its settings beside
# the executable.
#
# desktop_probe names a probe of the bench build to preload too, or is empty:
# selection_probe (clicks rows) or menu_probe (opens a menu); either prints
# its timings on SIGUSR1 (probe_figures).
desktop_probe=""
start_desktop_program() {
  local build=$1 work=$2 log=$3 preload bench
  mkdir -p "$work/gui" "$work/runtime"
  [ -x "$work/gui/lumacap" ] || cp "$build/lumacap" "$work/gui/lumacap"
  # Its live capture runs in the capture helper beside it.
  [ -x "$work/gui/lumacap-capture" ] || cp "$build/lumacap-capture" "$work/gui/lumacap-capture"
  rm -f "$work/gui/lumacap.ini"
  case $build in /*) bench=$build/bench ;; *) bench=$PWD/$build/bench ;; esac
  preload="$bench/close_on_signal.so"
  [ -z "$desktop_probe" ] || preload+=" $bench/$desktop_probe.so"
  XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=offscreen LD_PRELOAD="$preload" \
    "${capture_cpus[@]}" "$work/gui/lumacap" -AUTOSTART -NOPROMPTONCLOSE -DEBUG > /dev/null 2> "$log" &
  capture_pid=$!
}

# name, log: returns once the capture listens (at most 15 s).
wait_capturing() {
  local name=$1 log=$2 pattern
  case $name in
    lumacap-cli) pattern='Capturing on' ;;
    lumacap) pattern='capturing from' ;;
    tcpdump) pattern='listening on' ;;
  esac
  for _ in $(seq 150); do
    if grep -q "$pattern" "$log" 2> /dev/null; then sleep 0.3; return; fi
    sleep 0.1
  done
  echo "$name did not start capturing:" >&2
  cat "$log" >&2
  exit 1
}

# pid: CPU time used so far, in clock ticks, with that of its running
# children (a program's capture helper).
cpu_ticks() {
  local pids
  pids="$1 $(cat /proc/"$1"/task/*/children 2> /dev/null)"
  # shellcheck disable=SC2086
  (cd /proc && cat $(printf '%s/stat ' $pids) 2> /dev/null) | awk '{t += $14 + $15} END {print t + 0}'
}

# pid: waits until the process has worked through what it was sent (its CPU
# time grows by less than 20 ms in a quarter second; at most 60 s) and prints
# how many seconds that took.
wait_idle() {
  local pid=$1 start before after
  start=$(date +%s.%N)
  before=$(cpu_ticks "$pid")
  for _ in $(seq 240); do
    sleep 0.25
    after=$(cpu_ticks "$pid")
    if [ $(( after - before )) -le 2 ]; then break; fi
    before=$after
  done
  # The last quarter second was already idle.
  awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { t = e - s - 0.25; printf "%.2f", (t < 0 ? 0 : t) }'
}

# pid: waits for a child of this shell to end (at most 30 s, then kills it).
wait_gone() {
  local pid=$1
  for _ in $(seq 300); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2> /dev/null; then
    echo "pid $pid did not end; killed" >&2
    kill -KILL "$pid"
  fi
  wait "$pid" 2> /dev/null || true
}

# name, log: prints "received dropped" from the program's final counts.
capture_counts() {
  local name=$1 log=$2
  case $name in
    lumacap-cli)
      awk '/datagrams received/ {r = $1} /dropped by the kernel/ {d = $1} END {print r, d}' "$log" ;;
    lumacap)
      # "lumacap: capture stopped: R received, S stored, F filtered, M malformed, D dropped by the kernel"
      sed -n 's/.*capture stopped: \([0-9]*\) received, .*, \([0-9]*\) dropped by the kernel.*/\1 \2/p' \
        "$log" | tail -1 ;;
    tcpdump)
      awk '/packets captured/ {r = $1} /packets dropped by kernel/ {d = $1} END {print r, d}' "$log" ;;
  esac
}

# pid: resident memory in KiB.
rss_kib() {
  awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2> /dev/null || echo "?"
}

# pid, log: asks the preloaded probe for the figures of what it timed since
# the last call and prints them as "median/99%/max ms (count)".
probe_figures() {
  local pid=$1 log=$2 before
  before=$(grep -c 'lumacap [a-z]* probe:' "$log" || true)
  kill -USR1 "$pid"
  for _ in $(seq 50); do
    [ "$(grep -c 'lumacap [a-z]* probe:' "$log" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  grep 'lumacap [a-z]* probe:' "$log" | tail -1 |
    sed -n 's/.*: \([0-9]*\) [a-z]*, median \([0-9.]*\) ms, 99% \([0-9.]*\) ms, max \([0-9.]*\) ms.*/\2\/\3\/\4 (\1)/p'
}
