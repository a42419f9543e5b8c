#!/usr/bin/env bash
# Paints the pictures README.md shows: runs, from the repository's root, every line of README.md that is
# a `build/native/host/voltkit paint ... --out docs/images/NAME.png` command, as written there (build the
# native preset first). tests/matrix/matrix_panel_paint_test checks that each committed picture is what
# its command paints now, so run this after a change to a panel, its demo patch or the painting.
#
#   scripts/paint-images.sh [OUT_DIR [VOLTKIT...]]
#
# With OUT_DIR the pictures go there instead of docs/images; with VOLTKIT (a command and its first
# words, e.g. `scripts/wine-run.sh build/win32/host/voltkit.exe`) it paints in place of
# build/native/host/voltkit. VOLTKIT_PAINT_ARGS adds words to every command (e.g. `--modules dist/win32`).
set -euo pipefail
cd "$(dirname "$0")/.."
out_dir=${1:-docs/images}
voltkit=("${@:2}")
[ "${#voltkit[@]}" -gt 0 ] || voltkit=(build/native/host/voltkit)
read -ra extra <<<"${VOLTKIT_PAINT_ARGS:-}"
pattern='^build/native/host/voltkit paint .* --out docs/images/[^ ]+\.png$'
mapfile -t commands < <(grep -E "$pattern" README.md)
[ "${#commands[@]}" -gt 0 ] || { echo "paint-images: README.md shows no picture command" >&2; exit 1; }
mkdir -p "$out_dir"
for line in "${commands[@]}"; do
  read -ra words <<<"$line"
  picture=${words[-1]}
  # The command's own words between the program and its "--out docs/images/NAME.png".
  command=("${voltkit[@]}" "${words[@]:1:${#words[@]}-3}" "${extra[@]}" --out "$out_dir/${picture#docs/images/}")
  echo "${command[*]}"
  "${command[@]}"
done
