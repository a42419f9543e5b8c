#!/usr/bin/env bash
# Writes the seed corpora of the host's reader fuzz targets into a folder (default build/fuzz/seeds):
# patch/ holds every patch in patches/ and patches/demo/ and a few that reach the reader's other fields
# (gui, mouse and paint events, wav sources, connections); wav/ holds a small file for every format the
# WAV reader takes and the shapes it must refuse, written by tests/host/fuzz/make_wav_seeds.cpp.
# Usage: scripts/make-fuzz-corpus.sh [folder]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/fuzz/seeds}
mkdir -p "$out/patch" "$out/wav"
n=0
for patch in patches/*.json patches/demo/*.json; do
  n=$((n + 1))
  cp "$patch" "$out/patch/$n.json"
done
cat >"$out/patch/fields_gui.json" <<'JSON'
{"sample_rate": 48000, "block_size": 64, "frames": 256,
 "modules": [{"id": "a", "module": "TQ_Matrix8X8", "pins": {"Gain": 0.5}, "gui": {"panel": [200, 120]}},
             {"id": "b", "module": "b.so", "gui": {"restored": true, "pins": {"Text": "x"}}}],
 "connections": [["a:Out", "b:In"]],
 "events": [{"frame": 0, "gui_set": {"a:Text": "1 2"}},
            {"frame": 8, "to": "a", "mouse": "down", "point": [3, 4], "panel": [200, 120]},
            {"frame": 9, "to": "a", "mouse": "move", "point": [-5, 6], "keys": ["shift", "control"]},
            {"frame": 10, "to": "a", "mouse": "up", "point": [0, 0]},
            {"frame": 12, "to": "a", "paint": [10, 10]},
            {"frame": 16, "to": "a:MIDI", "midi": [144, 60, 100]}],
 "record": {"out.wav": ["a:Out"], "gui.jsonl": ["a:Text"]}}
JSON
cat >"$out/patch/fields_sources.json" <<'JSON'
{"modules": [{"id": "m", "module": "ZR_Chorus"}],
 "sources": [{"to": "m:In", "signal": "wav", "file": "in.wav", "channel": 1, "start": 0.5, "end": 1},
             {"to": "m:In2", "signal": "impulse", "frame": 7, "level": 1e30},
             {"to": "m:In3", "signal": "noise", "seed": 4294967295, "phase": 0.25, "hz": 1e-3}],
 "events": [{"frame": 4, "set": {"m:Depth": 1, "m:Mode": "fast"}}]}
JSON
cxx=${CXX:-c++}
"$cxx" -std=c++20 -O1 tests/host/fuzz/make_wav_seeds.cpp -o "$out/make_wav_seeds"
"$out/make_wav_seeds" "$out/wav"
echo "make-fuzz-corpus: $(ls "$out/patch" | wc -l) patch seeds, $(ls "$out/wav" | wc -l) wav seeds in $out"
