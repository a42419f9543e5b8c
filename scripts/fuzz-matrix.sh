#!/usr/bin/env bash
# The matrix text fuzz target alone, as before: scripts/fuzz.sh runs it with every other target.
# Usage: scripts/fuzz-matrix.sh [seconds, default 20] [build folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/fuzz.sh "${1:-20}" "${2:-build/fuzz}" matrix_text_fuzz
