# shellcheck shell=bash disable=SC2034,SC2154  # sets variables for the scripts that source it, reads theirs
# Shared by bench/live_rate.sh and bench/goals.sh (sourced, after
# measure_helpers.sh, inside the private network namespace): one live capture
# of 100-byte UDP datagrams on lo by one program at one rate.
#
# The caller sets build, seconds (per rate), flood (the udp_flood program),
# work (a scratch folder) and log (the program's log file); optionally
# cli_args (lumacap-cli's options before "-i lo"; unset: -q; its rows go to
# /dev/null) and flood_port (udp_flood's PORT argument: "new" makes every
# datagram a new flow). `running` holds
# the capturing program's pid while it runs, for the caller's exit trap.
running=""

# rate: as the lines show it (0 is the sender's most).
rate_name() {
  if [ "$1" = 0 ]; then echo max; else echo "$1"; fi
}

# program name: can it be measured with this build?
have() {
  case $1 in
    lumacap-cli) [ -x "$build/lumacap-cli" ] ;;
    lumacap) [ -x "$build/lumacap" ] && [ -f "$build/bench/close_on_signal.so" ] &&
      { [ -z "$desktop_probe" ] || [ -f "$build/bench/$desktop_probe.so" ]; } ;;
    tcpdump) command -v tcpdump > /dev/null ;;
    *) false ;;
  esac
}

# name, rate (0: as fast as the sender can): starts the capture, sends for
# $seconds, waits until the program has caught up, stops it. Sets
#   live_sent, live_reached   datagrams sent and the rate the sender reached
#   live_received, live_lost  what the program received, sent - received
#   live_dropped              the kernel's drop count as the program reports it
#   live_lag                  seconds from the last datagram until it had caught up
#   live_cpu                  its CPU time (with its running children: a capture
#                             helper) from the first datagram until then, in
#                             percent of one core
#   live_peak_kib             its peak resident memory (VmHWM) before it ended
#   live_rss_samples          its resident memory while sending, every half
#                             second: "SECONDS:KIB ..." (seconds since the
#                             first datagram)
#   live_probe                the desktop program's probe figures over the
#                             sending (probe_figures), when desktop_probe is set
# A figure the program did not report is "?".
measure_live() {
  local name=$1 rate=$2 pid
  case $name in
    lumacap-cli)
      # shellcheck disable=SC2086  # the options are words
      "${capture_cpus[@]}" "$build/lumacap-cli" ${cli_args--q} -i lo > /dev/null 2> "$log" &
      pid=$!
      ;;
    lumacap) start_desktop_program "$build" "$work" "$log"; pid=$capture_pid ;;
    tcpdump) "${capture_cpus[@]}" tcpdump -i lo -B 32768 -w /dev/null 2> "$log" & pid=$! ;;
  esac
  running=$pid
  wait_capturing "$name" "$log"
  local probing=""
  if [ "$name" = lumacap ] && [ -n "$desktop_probe" ]; then
    probing=1
    probe_figures "$pid" "$log" > /dev/null  # only what happens while sending counts
  fi
  local ticks_before ticks_after started flood_pid
  ticks_before=$(cpu_ticks "$pid")
  started=$(date +%s.%N)
  # shellcheck disable=SC2086  # no port, or one word
  "${sender_cpus[@]}" "$flood" "$rate" "$seconds" 100 ${flood_port:-} > "$work/flood.out" &
  flood_pid=$!
  live_rss_samples=""
  while sleep 0.5 && kill -0 "$flood_pid" 2> /dev/null; do
    live_rss_samples+="$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'):$(rss_kib "$pid") "
  done
  wait "$flood_pid"
  live_probe=""
  [ -z "$probing" ] || live_probe=$(probe_figures "$pid" "$log")
  live_sent=$(awk '{print $2}' "$work/flood.out")
  # The sender may fall short of the rate asked for on a busy machine.
  live_reached=$(awk '{gsub(/[(]/, "", $7); print $7}' "$work/flood.out")
  live_lag=$(wait_idle "$pid")
  ticks_after=$(cpu_ticks "$pid")
  # CPU time while sending and catching up, in percent of one core.
  live_cpu=$(awk -v t=$(( ticks_after - ticks_before )) -v hz="$(getconf CLK_TCK)" -v s="$started" -v e="$(date +%s.%N)" \
    'BEGIN { printf "%.1f", 100 * t / hz / (e - s) }')
  # Datagrams in a kernel buffer block that is not full yet reach the program
  # at its buffer time-out (tcpdump's is 1 s).
  sleep 1.1
  live_peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2> /dev/null || true)
  : "${live_peak_kib:=?}"
  kill -TERM "$pid"
  wait_gone "$pid"
  running=""
  read -r live_received live_dropped <<< "$(capture_counts "$name" "$log")"
  : "${live_received:=?}" "${live_dropped:=?}"
  live_lost="?"
  [ "$live_received" = "?" ] || live_lost=$(( live_sent - live_received ))
}
