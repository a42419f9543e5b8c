#!/usr/bin/env bash
# Runs every benchmark program the build lists (benchmarks.txt), then counts with callgrind the
# instructions per sample of each deliverable's process routine, for every deliverable (deliverables.txt)
# a program can count: one that answers `--count NAME 0` with exit status 0 runs NAME's process routine
# for the given number of 1024-frame blocks. Last, the per-sample tables of the programs that make one.
# Usage: scripts/bench.sh [build dir, default build/native]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
benches="$build/benchmarks.txt"
deliverables="$build/deliverables.txt"
[ -f "$benches" ] || { echo "bench.sh: configure $build with VK_BUILD_BENCH=ON first (the native preset)" >&2; exit 1; }
[ -f "$deliverables" ] || { echo "bench.sh: $deliverables is missing: configure $build again" >&2; exit 1; }
mapfile -t programs < "$benches"
mapfile -t names < "$deliverables"
for bench in "${programs[@]}"; do
  [ -x "$bench" ] || { echo "bench.sh: build $bench first (cmake --build $build)" >&2; exit 1; }
done

for bench in "${programs[@]}"; do
  echo "== $(basename "$bench")"
  "$bench" --benchmark_counters_tabular=true
done
echo "ns/sample: nanoseconds per sample; core %: the share of one core that rendering in real time at"
echo "44.1 kHz takes. A *Bound benchmark is the latency floor of its module's serial arithmetic on this"
echo "machine; Typical/<module> divided by it is the ratio."

blocks=200
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for bench in "${programs[@]}"; do
  for name in "${names[@]}"; do
    "$bench" --count "$name" 0 >/dev/null 2>&1 || continue
    out="$tmp/$(basename "$bench")-$name.out"
    valgrind --tool=callgrind --toggle-collect='*ProcessThunk*' --callgrind-out-file="$out" \
      "$bench" --count "$name" "$blocks" >/dev/null 2>&1
    ir=$(grep -m1 '^summary:' "$out" | awk '{print $2}')
    if [ -z "$ir" ] || [ "$ir" = 0 ]; then
      echo "bench.sh: callgrind counted nothing in $name's process routine (a stripped library?)" >&2
      exit 1
    fi
    awk -v e="$name" -v b="$(basename "$bench")" -v ir="$ir" -v n=$((blocks * 1024)) \
      'BEGIN { printf "%s (%s): %.1f instructions/sample (callgrind)\n", e, b, ir / n }'
  done
done

# Programs that make a per-sample table (bench/support/per_sample.h) list their subjects with `--list`:
# each subject's instructions per sample under callgrind, then the timed runs with the ns per sample
# (median, min, max of several runs), the share of one core at 44.1 kHz and the ratios to the references
# measured in the same run.
for bench in "${programs[@]}"; do
  "$bench" --list >/dev/null 2>&1 || continue
  echo
  echo "== $(basename "$bench") per-sample table"
  counts=()
  while IFS= read -r name; do
    samples=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$tmp/count.out" \
      "$bench" --count "$name" 200 2>/dev/null) || continue
    ir=$(grep -m1 '^summary:' "$tmp/count.out" | awk '{print $2}')
    counts+=("$name=$(awk -v ir="$ir" -v n="$samples" 'BEGIN { printf "%.2f", ir / n }')")
  done < <("$bench" --list)
  "$bench" --table "${counts[@]}"
done
