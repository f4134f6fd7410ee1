#!/usr/bin/env bash
# The traffic statistics on the 1,000,000-datagram mix (gen_pcap.py --seed 1):
# every conversation's and endpoint's datagram count against tshark's, what
# --stats adds to reading the file, and what counting costs bench_pipeline.
# Run from the repository's root on a quiet machine:
#   bench/stats_check.sh BUILD_DIR      (a Release build: lumacap-cli, bench_pipeline)
set -euo pipefail
build=${1:?usage: bench/stats_check.sh BUILD_DIR}
# shellcheck source=bench/replay_helpers.sh
. bench/replay_helpers.sh
prepare_mix 1000000

echo "== against tshark"
python3 tests/tools/stats_vs_tshark.py "$build/lumacap-cli" "$mix_file"

echo "== reading the mix with and without --stats (5 runs: elapsed, user, system s, peak KiB)"
echo "without:"
time_runs 5 "$build/lumacap-cli" -r "$mix_file" -q
echo "with --stats=all:"
time_runs 5 "$build/lumacap-cli" -r "$mix_file" -q --stats=all

echo "== bench_pipeline, counted and not (medians of 5)"
"$build/bench/bench_pipeline" --benchmark_filter='BM_ProcessPacket(Counted)?/' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>&1 | grep median
