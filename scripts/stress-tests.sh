#!/usr/bin/env bash
# Runs test suites again and again while every CPU this script may use is kept busy by a load generator
# (stress-ng, one worker per CPU and as many again), to show that the tests wait for events rather than
# for time. Pin it to some CPUs to stand for a smaller machine: `taskset -c 0,1 bash scripts/stress-tests.sh`.
# Usage: scripts/stress-tests.sh [runs, default 20] [preset...] (default: native win32; each built first)
# Prints one line per preset: the runs made, the time taken and whether every run passed.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-20}
shift $(($# > 0 ? 1 : 0))
presets=("$@")
[ "${#presets[@]}" -gt 0 ] || presets=(native win32)

if ! command -v stress-ng >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "stress-tests: stress-ng is missing and installing it needs root" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends stress-ng >/dev/null
fi

cpus=$(nproc)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$cpus" >/dev/null
done

stress-ng --cpu $((2 * cpus)) --timeout 0 --quiet &
load=$!
trap 'kill "$load" 2>/dev/null || true; wait "$load" 2>/dev/null || true' EXIT

status=0
for preset in "${presets[@]}"; do
  log="build/stress-$preset.log"
  start=$(date +%s)
  if ctest --preset "$preset" --repeat "until-fail:$runs" >"$log" 2>&1; then
    result="every run passed"
  else
    result="FAILED (see $log)"
    status=1
  fi
  echo "$preset: $runs runs of the suite under load on $cpus CPU(s): $result in $(($(date +%s) - start)) s"
done
exit $status
