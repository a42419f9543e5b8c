#!/usr/bin/env bash
# Runs every test: native, native with AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
# build under Wine (the DLLs' exports and imports included), then the matrix text fuzz target for 20 s.
# Every build comes first, so the native suite can compare its renders with the Windows build's.
# Installs what it needs on Debian 12 first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
presets=(native native-asan win32)
for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

status=0
for preset in "${presets[@]}"; do
  echo "== test $preset"
  ctest --preset "$preset" || status=1
done

echo "== fuzz matrix text (20 s)"
bash scripts/fuzz-matrix.sh 20 || status=1
exit $status
