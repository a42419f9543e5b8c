#!/usr/bin/env bash
# The pack's main job, run after a build: describes every built module of both targets.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== Linux modules (dist/linux)"
build/native/host/voltkit list dist/linux
echo "== Windows modules (dist/win32, under Wine)"
scripts/wine-run.sh build/win32/host/voltkit.exe list dist/win32
