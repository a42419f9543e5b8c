#!/usr/bin/env bash
# Runs the benchmark programs the build lists (benchmarks.txt): each through its Google Benchmark cases,
# then through its per-sample table (bench/support/per_sample.h). For the table, every subject the
# program lists with `--list` is counted under callgrind, which collects only around the measured calls
# (`--collect-atstart=no`; `--count NAME CALLS` switches collection on and off around them), giving
# instructions per sample whatever routines those calls reach; then `--table` times every subject in one
# run (ns per sample: median, min and max of nine runs; the share of one core at 44.1 kHz) and prints
# each subject on one row beside each of its references: both figures, their ratios and the
# instructions it takes over the reference, all measured in the same run.
# Usage: scripts/bench.sh [--tables-only] [build dir, default build/native] [program...]
#   program: the benchmark programs to run by name (matrix_bench ...); by default every one listed.
set -euo pipefail
cd "$(dirname "$0")/.."
tables_only=0
if [ "${1:-}" = --tables-only ]; then
  tables_only=1
  shift
fi
build=${1:-build/native}
[ $# -gt 0 ] && shift
benches="$build/benchmarks.txt"
[ -f "$benches" ] || { echo "bench.sh: configure $build with VK_BUILD_BENCH=ON first (the native preset)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "bench.sh: valgrind is not installed (scripts/setup.sh)" >&2; exit 1; }
mapfile -t listed < "$benches"
programs=()
for bench in "${listed[@]}"; do
  if [ $# -gt 0 ]; then
    wanted=0
    for name in "$@"; do [ "$(basename "$bench")" = "$name" ] && wanted=1; done
    [ "$wanted" = 1 ] || continue
  fi
  [ -x "$bench" ] || { echo "bench.sh: build $bench first (cmake --build $build)" >&2; exit 1; }
  programs+=("$bench")
done
[ ${#programs[@]} -gt 0 ] || { echo "bench.sh: no benchmark program named $*" >&2; exit 1; }

if [ "$tables_only" = 0 ]; then
  for bench in "${programs[@]}"; do
    echo "== $(basename "$bench")"
    "$bench" --benchmark_counters_tabular=true
  done
  echo "ns/sample: nanoseconds per sample; core %: the share of one core that rendering in real time at"
  echo "44.1 kHz takes. A *Bound benchmark is the latency floor of its module's serial arithmetic on this"
  echo "machine; Typical/<module> divided by it is the ratio."
fi

calls=200
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for bench in "${programs[@]}"; do
  echo
  echo "== $(basename "$bench") per-sample table"
  counts=()
  while IFS= read -r name; do
    status=0
    samples=$(valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$tmp/count.out" \
      "$bench" --count "$name" "$calls" 2>"$tmp/count.err") || status=$?
    if [ "$status" = 2 ]; then
      continue  # not available here: the table says so
    elif [ "$status" != 0 ]; then
      echo "bench.sh: $(basename "$bench") --count '$name' failed:" >&2
      cat "$tmp/count.err" >&2
      exit 1
    fi
    ir=$(grep -m1 '^summary:' "$tmp/count.out" | awk '{print $2}')
    if [ -z "$ir" ] || [ "$ir" = 0 ]; then
      echo "bench.sh: callgrind counted nothing for '$name' in $(basename "$bench")" >&2
      exit 1
    fi
    counts+=("$name=$(awk -v ir="$ir" -v n="$samples" 'BEGIN { printf "%.2f", ir / n }')")
  done < <("$bench" --list)
  "$bench" --table "${counts[@]}"
done
