#!/usr/bin/env bash
# Builds the pack for Linux and 32-bit Windows, then runs its main job: describes every built module and
# renders the demo patches. Installs what it needs on Debian 12 first.
# --linux-only: the Linux build and the Linux half of the main job alone, for those who do not need the
# Windows modules (no MinGW build, nothing run under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
presets=(native win32)
main_job=()
case "${1:-}" in
  "") ;;
  --linux-only)
    presets=(native)
    main_job=(--linux-only)
    ;;
  *)
    echo "usage: scripts/build.sh [--linux-only]" >&2
    exit 2
    ;;
esac
bash scripts/setup.sh

jobs=$(nproc)
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

bash scripts/main-job.sh "${main_job[@]}"
