#!/usr/bin/env bash
# The pack's main job, run after a build: describes every built module of both targets and renders every
# demo patch of patches/ into out/linux and out/win32 (the Windows host under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Linux modules (dist/linux)"
build/native/host/voltkit list dist/linux
echo "== Windows modules (dist/win32, under Wine)"
scripts/wine-run.sh build/win32/host/voltkit.exe list dist/win32

mkdir -p out/linux out/win32
for patch in patches/*.json; do
  echo "== $patch"
  build/native/host/voltkit render "$patch" --modules dist/linux --out out/linux
  scripts/wine-run.sh build/win32/host/voltkit.exe render "$patch" --modules dist/win32 --out out/win32
done
ls -l out/linux out/win32
