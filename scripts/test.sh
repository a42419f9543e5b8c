#!/usr/bin/env bash
# Runs every test: native, native with AddressSanitizer and UndefinedBehaviorSanitizer, and the Windows
# build under Wine (the DLLs' exports and imports included). Installs what it needs on Debian 12 first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
status=0
for preset in native native-asan win32; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" || status=1
done
exit $status
