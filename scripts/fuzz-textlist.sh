#!/usr/bin/env bash
# The text list's two fuzz targets alone: the list file's parser and writes (tests/textlist/list_fuzz.cpp)
# and the message handlers of both objects (tests/textlist/message_fuzz.cpp), from the seeds in
# tests/textlist/corpus. scripts/fuzz.sh runs them with every other target.
# Usage: scripts/fuzz-textlist.sh [seconds per target, default 10] [build folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash scripts/fuzz.sh "${1:-10}" "${2:-build/fuzz}" textlist_fuzz textlist_message_fuzz
