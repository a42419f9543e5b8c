#!/usr/bin/env bash
# The LV2 bridge's cost beside our host's, per bridged plug-in, at 1024-frame blocks (docs/lv2.md).
# Under callgrind, lv2bench runs the plug-in with collection on only inside the bridge's run(); the
# instructions of the host's Engine::RunBlock inside it are our host's own block (scheduling, events and the
# module's process calls, as voltkit render runs them), the rest is the bridge's: ports copied in and
# out, controls compared. Then lv2bench alone, five times: ns per sample (median, min, max).
# Usage: scripts/lv2-bench.sh [build dir, default build/native]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
list="$build/lv2/bundles.tsv"
[ -f "$list" ] || { echo "lv2-bench.sh: build $build first (the lv2_bundles target)" >&2; exit 1; }
lv2_dir=$(grep -m1 '^VK_LV2_DIR:' "$build/CMakeCache.txt" | cut -d= -f2-)
export LV2_PATH="$lv2_dir"
frames=131072
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '| Plug-in | host Ir/sample | bridge Ir/sample | overhead | bridge ns/sample (median, min, max) |\n'
printf '|---|---|---|---|---|\n'
while IFS=$'\t' read -r file state uri bundle; do
  [ "$state" = bridged ] || continue
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" \
    --toggle-collect='vk::lv2::(anonymous namespace)::Run(void*, unsigned int)' \
    lv2bench -b 1024 -n "$frames" "$uri" >/dev/null 2>"$tmp/cg.err"
  total=$(callgrind_annotate "$tmp/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
  host=$(callgrind_annotate --inclusive=yes "$tmp/cg.out" 2>/dev/null |
    awk '/vk::host::Engine::RunBlock\(int\)/ {gsub(",", "", $1); print $1; exit}')
  times=()
  for _ in 1 2 3 4 5; do
    times+=("$(lv2bench -b 1024 -n "$frames" "$uri" | awk -v n="$frames" 'NF >= 2 {printf "%.2f\n", $1 * 1e9 / n; exit}')")
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -g)
  printf '| %s | %s | %s | %s | %s (%s, %s) |\n' "$file" \
    "$(awk -v h="$host" -v n="$frames" 'BEGIN {printf "%.1f", h / n}')" \
    "$(awk -v t="$total" -v n="$frames" 'BEGIN {printf "%.1f", t / n}')" \
    "$(awk -v t="$total" -v h="$host" 'BEGIN {printf "%.2f %%", (t - h) * 100 / h}')" \
    "$(sed -n 3p <<<"$sorted")" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")"
done <"$list"
