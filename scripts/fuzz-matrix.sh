#!/usr/bin/env bash
# Builds the matrix text fuzz target with clang's libFuzzer (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs it for a fixed time from the seed corpus in tests/matrix/corpus. New inputs it finds go to
# the build folder, never into the repository; a crash leaves its input there as crash-*.
# Usage: scripts/fuzz-matrix.sh [seconds, default 20] [build folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
out=${2:-build/fuzz}
mkdir -p "$out/found"
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I. \
  matrix/lenient_number.cpp matrix/matrix_text.cpp matrix/routing.cpp matrix/mix_kernels.cpp \
  tests/matrix/fuzz/matrix_text_fuzz.cpp -o "$out/matrix_text_fuzz"
"$out/matrix_text_fuzz" -max_total_time="$seconds" -max_len=8192 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$out/" "$out/found" tests/matrix/corpus
