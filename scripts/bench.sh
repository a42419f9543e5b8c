#!/usr/bin/env bash
# Runs the effects benchmark (ns per sample, denormal tails, the phaser's chain bound); then, for every
# module benchmark that makes one, the per-sample table (bench/support/per_sample.h): instructions per
# sample under callgrind, ns per sample (median, min, max of several runs), the share of one core at
# 44.1 kHz, and the ratios to the references measured in the same run.
# Usage: scripts/bench.sh [build dir, default build/native]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
bench="$build/bench/effects_bench"
[ -x "$bench" ] || { echo "bench.sh: build $bench first (a preset with VK_BUILD_BENCH=ON)" >&2; exit 1; }

"$bench" --benchmark_counters_tabular=true
echo "ns/sample above is in nanoseconds (the counter prints as a rate). PhaserChainBound is the latency"
echo "floor of the phaser's serial chain on this machine; Typical/ZR_Phaser divided by it is the ratio."

tmp=$(mktemp -d)

# The per-sample tables: each subject's instructions per sample under callgrind, then the timed runs.
for program in effects_bench volts2hz_bench; do
  [ -x "$build/bench/$program" ] || continue
  echo
  echo "== $program =="
  counts=()
  while IFS= read -r name; do
    samples=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$tmp/count.out" \
      "$build/bench/$program" --count "$name" 200 2>/dev/null) || continue
    ir=$(grep -m1 '^summary:' "$tmp/count.out" | awk '{print $2}')
    counts+=("$name=$(awk -v ir="$ir" -v n="$samples" 'BEGIN { printf "%.2f", ir / n }')")
  done < <("$build/bench/$program" --list)
  "$build/bench/$program" --table "${counts[@]}"
done
rm -rf "$tmp"
