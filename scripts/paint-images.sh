#!/usr/bin/env bash
# Paints the pictures README.md shows: runs, from the repository's root, every line of README.md that is
# a `build/native/host/voltkit paint ... --out docs/images/NAME.png` command, as written there (build the
# native preset first). tests/matrix/matrix_panel_paint_test checks that each committed picture is what
# its command paints now, so run this after a change to a panel, its demo patch or the painting.
set -euo pipefail
cd "$(dirname "$0")/.."
pattern='^build/native/host/voltkit paint .* --out docs/images/[^ ]+\.png$'
mapfile -t commands < <(grep -E "$pattern" README.md)
[ "${#commands[@]}" -gt 0 ] || { echo "paint-images: README.md shows no picture command" >&2; exit 1; }
mkdir -p docs/images
for line in "${commands[@]}"; do
  echo "$line"
  read -ra words <<<"$line"
  "${words[@]}"
done
