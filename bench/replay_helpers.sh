# shellcheck shell=bash disable=SC2034  # sets variables for the scripts that source it
# Shared by bench/replay.sh and bench/goals.sh (sourced, from the
# repository's root): the capture file they replay, and timing whole runs of
# a program on it. Needs /usr/bin/time (Debian package "time").

# count: makes the mix of COUNT datagrams once (gen_pcap.py --seed 1, kept in
# $TMPDIR for the next run), reads it into the page cache so that every
# program reads it from memory, and sets mix_file.
prepare_mix() {
  local count=$1
  mix_file=${TMPDIR:-/tmp}/lumacap-mix-$count.pcap
  [ -f "$mix_file" ] || python3 "${GEN_PCAP:-../shared/tools/gen_pcap.py}" "$mix_file" "$count" --seed 1 >&2
  cat "$mix_file" > /dev/null
}

# runs, command...: runs the command RUNS times, its output discarded, and
# prints one line per run: elapsed, user and system seconds, peak resident
# KiB. Fails when a run fails: its figures would mean nothing.
time_runs() {
  local runs=$1 times
  shift
  times=$(mktemp)
  for (( run = 0; run < runs; run++ )); do
    if ! /usr/bin/time -o "$times" -f "%e %U %S %M" "$@" > /dev/null 2> /dev/null; then
      echo "failed: $* ($(head -1 "$times"))" >&2
      rm -f "$times"
      return 1
    fi
    tail -1 "$times"
  done
  rm -f "$times"
}
