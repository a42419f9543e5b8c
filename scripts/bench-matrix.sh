#!/usr/bin/env bash
# Runs the matrix mixers' benchmark (ns per frame: median, min and max of 5 runs, beside OpenBLAS's
# product) and counts instructions per frame with callgrind: TQ_Matrix16X16's process routine, the SSE
# and AVX2 kernels alone, and cblas_sgemm, each with its ratio to cblas_sgemm.
# Usage: scripts/bench-matrix.sh [build dir, default build/native]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
bench="$build/bench/matrix_bench"
[ -x "$bench" ] || { echo "bench-matrix.sh: build $bench first (a preset with VK_BUILD_BENCH=ON)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" --benchmark_format=json --benchmark_out="$tmp/times.json" --benchmark_out_format=json >/dev/null

blocks=50
count() {  # case, function pattern
  local out="$tmp/${1//\//_}.out"
  valgrind --tool=callgrind --toggle-collect="$2" --callgrind-out-file="$out" \
    "$bench" --count "$1" "$blocks" >/dev/null 2>&1
  grep -m1 '^summary:' "$out" | awk -v n=$((blocks * 1024)) '{printf "%.1f", $2 / n}'
}
: > "$tmp/instructions.txt"
echo "sgemm/dense $(count sgemm/dense 'cblas_sgemm')" >> "$tmp/instructions.txt"
for layout in dense sparse1 sparse16 sparse64; do
  echo "mixer/$layout $(count "mixer/$layout" '*ProcessThunk*')" >> "$tmp/instructions.txt"
  echo "sse/$layout $(count "sse/$layout" '*MixSse*')" >> "$tmp/instructions.txt"
  echo "avx2/$layout $(count "avx2/$layout" '*MixAvx2*')" >> "$tmp/instructions.txt"
done

python3 - "$tmp/times.json" "$tmp/instructions.txt" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
stat = {}
for r in runs:
    if r.get("run_type") == "aggregate":
        stat.setdefault(r["run_name"].split("/repeats")[0], {})[r["aggregate_name"]] = r["ns/frame"]
ins = dict(line.split() for line in open(sys.argv[2]) if len(line.split()) == 2)
ref_ns = stat["sgemm/dense"]["median"]
ref_ins = float(ins["sgemm/dense"])
print(f"{'case':16} {'ns/frame median':>15} {'min':>7} {'max':>7} {'x sgemm':>8} {'instr/frame':>12} {'x sgemm':>8}")
for name, s in stat.items():
    i = float(ins.get(name, "nan"))
    print(f"{name:16} {s['median']:15.2f} {s['min']:7.2f} {s['max']:7.2f} {s['median'] / ref_ns:8.3f} "
          f"{i:12.1f} {i / ref_ins:8.3f}")
PY
