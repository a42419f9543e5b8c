#!/usr/bin/env bash
# The pack's main job, run after a build: describes every built module of both targets, renders every
# deliverable's reference patch (patches/<deliverable>.json, for the deliverables the build lists) at its
# own length, the one its events are spread over, and renders the demo patches of patches/demo as written
# (the text list's from a fresh folder scripts/textlist-demo.sh prepares).
# Each patch's files land in out/linux/<patch> and out/win32/<patch> (the Windows host under Wine); the
# panel pictures README.md shows are painted by both into out/linux/images and out/win32/images, and the
# gallery's figures (scripts/gallery.py) are drawn into out/gallery.
# --linux-only: the Linux build's half alone (out/linux and out/gallery), after scripts/build.sh --linux-only.
set -euo pipefail
cd "$(dirname "$0")/.."
win32=1
if [ "${1:-}" = --linux-only ]; then win32=0; fi
echo "== Linux modules (dist/linux)"
build/native/host/voltkit list dist/linux
if [ "$win32" = 1 ]; then
  echo "== Windows modules (dist/win32, under Wine)"
  scripts/wine-run.sh build/win32/host/voltkit.exe list dist/win32
fi

render() {
  local patch=$1 out=$2
  shift 2
  echo "== $patch $*"
  mkdir -p "out/linux/$out"
  build/native/host/voltkit render "$patch" "$@" --modules dist/linux --out "out/linux/$out"
  [ "$win32" = 1 ] || return 0
  mkdir -p "out/win32/$out"
  scripts/wine-run.sh build/win32/host/voltkit.exe render "$patch" "$@" --modules dist/win32 --out "out/win32/$out"
}

mapfile -t names < build/native/deliverables.txt
for name in "${names[@]}"; do
  [ -f "patches/$name.json" ] || { echo "main-job: $name has no reference patch patches/$name.json" >&2; exit 1; }
  render "patches/$name.json" "$name"
done
for patch in patches/demo/*.json; do
  [ -e "$patch" ] || continue
  name=$(basename "$patch" .json)
  if [ "$name" = textlist-setlist ]; then
    # The text list demo edits the file it browses: each target renders a fresh copy from the script.
    echo "== $patch (from scripts/textlist-demo.sh)"
    rm -rf "out/linux/demo/$name"
    scripts/textlist-demo.sh "out/linux/demo/$name"
    build/native/host/voltkit render "out/linux/demo/$name/$name.json" --modules dist/linux --out "out/linux/demo/$name"
    if [ "$win32" = 1 ]; then
      rm -rf "out/win32/demo/$name"
      scripts/textlist-demo.sh "out/win32/demo/$name"
      scripts/wine-run.sh build/win32/host/voltkit.exe render "out/win32/demo/$name/$name.json" --modules dist/win32 \
        --out "out/win32/demo/$name"
    fi
    continue
  fi
  render "$patch" "demo/$name"
done
# The pictures README.md shows, painted by both builds (docs/images keeps the committed ones).
echo "== README pictures"
VOLTKIT_PAINT_ARGS="--modules dist/linux" bash scripts/paint-images.sh out/linux/images
if [ "$win32" = 1 ]; then
  VOLTKIT_PAINT_ARGS="--modules dist/win32" bash scripts/paint-images.sh out/win32/images \
    scripts/wine-run.sh build/win32/host/voltkit.exe
fi
# The gallery (docs/gallery.md shows the committed ones): every module family's pictures, drawn from
# renders of the Linux build. Debian's python3 (/usr/bin), which has the numpy and matplotlib setup.sh
# installs.
echo "== Gallery (out/gallery)"
/usr/bin/python3 scripts/gallery.py --out out/gallery --modules dist/linux
if [ "$win32" = 1 ]; then ls -lR out/linux out/win32 out/gallery; else ls -lR out/linux out/gallery; fi
