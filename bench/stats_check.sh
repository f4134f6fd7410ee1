#!/usr/bin/env bash
# The traffic statistics on the 1,000,000-datagram mix (gen_pcap.py --seed 1):
# every conversation's and endpoint's datagram count against tshark's, what
# --stats adds to reading the file, and what counting costs bench_pipeline.
# Run from the repository's root on a quiet machine:
#   bench/stats_check.sh BUILD_DIR      (a Release build: lumacap-cli, bench_pipeline,
#                                        overview_check, chart_follow, udp_flood,
#                                        lumacap-capture; root for the live part)
set -euo pipefail
build=${1:?usage: bench/stats_check.sh BUILD_DIR}
# shellcheck source=bench/replay_helpers.sh
. bench/replay_helpers.sh
prepare_mix 1000000

echo "== against tshark"
python3 tests/tools/stats_vs_tshark.py "$build/lumacap-cli" "$mix_file"

echo "== the desktop program's overview against tshark (the file opened with the window open)"
tables=$(mktemp -d)
trap 'rm -rf "$tables"' EXIT
QT_QPA_PLATFORM=offscreen "$build/bench/overview_check" "$mix_file" \
  "$tables/conversations.csv" "$tables/endpoints.csv" 2> /dev/null
python3 tests/tools/stats_vs_tshark.py --csv "$tables/conversations.csv" "$tables/endpoints.csv" \
  "$mix_file"

echo "== the chart during a flood on lo (in a network namespace of its own)"
for rate in 100000 200000 300000; do
  unshare -n sh -c 'ip link set lo up && exec "$0" "$1" "$2" 5' \
    "$build/bench/chart_follow" "$build" "$rate" 2> /dev/null
done

echo "== reading the mix with and without --stats (5 runs: elapsed, user, system s, peak KiB)"
echo "without:"
time_runs 5 "$build/lumacap-cli" -r "$mix_file" -q
echo "with --stats=all:"
time_runs 5 "$build/lumacap-cli" -r "$mix_file" -q --stats=all

echo "== bench_pipeline, counted and not (medians of 5)"
"$build/bench/bench_pipeline" --benchmark_filter='BM_ProcessPacket(Counted)?/' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1 | grep median
