#!/usr/bin/env bash
# The LV2 bridge's cost beside our host's, per bridged plug-in, at 1024-frame blocks (docs/lv2.md).
# - bridge: under callgrind, lv2bench runs the plug-in (silent audio inputs, the controls' defaults) with
#   collection on only inside the bridge's run(): the whole cost of a run, ports copied in and out,
#   controls compared, the engine's block.
# - engine: the instructions of the host's Engine::RunBlock inside that run (scheduling, events and the
#   module's process calls; the bridge's engine feeds its inputs nothing itself).
# - voltkit: `voltkit render` hosting the same module on the same input (every audio input fed by a WAV
#   source of silence, every audio output recorded, the controls' defaults), with collection on only
#   inside Engine::RunBlock: our host's block, which moves the input samples into the module's buffers
#   as the bridge's copies do (the recording's interleaving and file writes are left out).
# - (bridge - engine) / voltkit: what the bridge adds to the engine's block, against our host's cost.
# Then lv2bench alone, five times: ns per sample (median, min, max).
# Usage: scripts/lv2-bench.sh [build dir, default build/native]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
list="$build/lv2/bundles.tsv"
[ -f "$list" ] || { echo "lv2-bench.sh: build $build first (the lv2_bundles target)" >&2; exit 1; }
lv2_dir=$(grep -m1 '^VK_LV2_DIR:' "$build/CMakeCache.txt" | cut -d= -f2-)
modules=$(grep -m1 '^VK_DIST_DIR:' "$build/CMakeCache.txt" | cut -d= -f2-)
voltkit="$build/host/voltkit"
export LV2_PATH="$lv2_dir"
frames=131072
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Instructions inside a function (inclusive), from a callgrind output.
inclusive() {
  callgrind_annotate --inclusive=yes "$1" 2>/dev/null |
    awk -v f="$2" 'index($0, f) {gsub(",", "", $1); print $1; exit}'
}
printf '| Plug-in | voltkit Ir/sample | bridge Ir/sample | bridge / voltkit | engine Ir/sample | (bridge - engine) / voltkit | bridge ns/sample (median, min, max) |\n'
printf '|---|---|---|---|---|---|---|\n'
while IFS=$'\t' read -r file state uri bundle; do
  [ "$state" = bridged ] || continue
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.out" \
    --toggle-collect='vk::lv2::(anonymous namespace)::Run(void*, unsigned int)' \
    lv2bench -b 1024 -n "$frames" "$uri" >/dev/null 2>"$tmp/cg.err"
  total=$(callgrind_annotate "$tmp/cg.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
  engine=$(inclusive "$tmp/cg.out" 'vk::host::Engine::RunBlock(int)')
  # The same module in voltkit: a WAV of silence into every audio input, every audio output recorded.
  "$voltkit" info "$modules/$file.so" >"$tmp/info.json"
  python3 - "$tmp" "$file" "$frames" <<'PY'
import json, struct, sys
tmp, module, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
pins = [p for p in json.load(open(tmp + "/info.json"))["pins"] if p["dsp_index"] is not None and p["datatype"] == "fsample"]
data = b"\0" * (4 * frames)
with open(tmp + "/silence.wav", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 3, 1, 44100, 44100 * 4, 4, 32) + b"data" + struct.pack("<I", len(data)) + data)
patch = {"sample_rate": 44100, "block_size": 1024, "frames": frames, "modules": [{"id": "m", "module": module}],
         "sources": [{"to": "m:#%d" % p["index"], "signal": "wav", "file": "silence.wav", "channel": 0}
                     for p in pins if p["direction"] != "out"],
         "record": {"out.wav": ["m:#%d" % p["index"] for p in pins if p["direction"] == "out"]}}
json.dump(patch, open(tmp + "/patch.json", "w"))
PY
  valgrind --tool=callgrind --callgrind-out-file="$tmp/vk.out" --toggle-collect='vk::host::Engine::RunBlock(int)' \
    "$voltkit" render "$tmp/patch.json" --out "$tmp" --modules "$modules" >/dev/null 2>"$tmp/vk.err"
  host=$(callgrind_annotate "$tmp/vk.out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1; exit}')
  times=()
  for _ in 1 2 3 4 5; do
    times+=("$(lv2bench -b 1024 -n "$frames" "$uri" | awk -v n="$frames" 'NF >= 2 {printf "%.2f\n", $1 * 1e9 / n; exit}')")
  done
  sorted=$(printf '%s\n' "${times[@]}" | sort -g)
  printf '| %s | %s | %s | %s | %s | %s | %s (%s, %s) |\n' "$file" \
    "$(awk -v h="$host" -v n="$frames" 'BEGIN {printf "%.1f", h / n}')" \
    "$(awk -v t="$total" -v n="$frames" 'BEGIN {printf "%.1f", t / n}')" \
    "$(awk -v t="$total" -v h="$host" 'BEGIN {printf "%.3f", t / h}')" \
    "$(awk -v e="$engine" -v n="$frames" 'BEGIN {printf "%.1f", e / n}')" \
    "$(awk -v t="$total" -v e="$engine" -v h="$host" 'BEGIN {printf "%.2f %%", (t - e) * 100 / h}')" \
    "$(sed -n 3p <<<"$sorted")" "$(head -1 <<<"$sorted")" "$(tail -1 <<<"$sorted")"
done <"$list"
