#!/usr/bin/env bash
# Builds the pack for Linux and 32-bit Windows, then runs its main job: describes every built module and
# renders the demo patches. Installs what it needs on Debian 12 first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
for preset in native win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

bash scripts/main-job.sh
