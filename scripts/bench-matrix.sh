#!/usr/bin/env bash
# The matrix mixers' benchmark alone through scripts/bench.sh: its Google Benchmark cases (ns per frame,
# median, min and max of 5 runs, the entry panel's costs), then its per-sample table, in which a sample
# is a frame: TQ_Matrix16X16 and its SSE and AVX2 kernels per routing beside OpenBLAS's cblas_sgemm,
# instructions per frame under callgrind and ns per frame, with the ratios.
# Usage: scripts/bench-matrix.sh [build dir, default build/native]
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/bench.sh "${1:-build/native}" matrix_bench
