#!/usr/bin/env bash
# Builds the release of the committed tree (HEAD) from scratch and packs it into dist/release/:
#   voltkit-<version>-win32.zip          the 21 stripped .sem files at its root (unpack it into the host's
#                                        module folder as it is) and voltkit-docs/ (user guide, licence,
#                                        changelog)
#   voltkit-<version>-linux-x86_64.tar.gz  the Linux modules, voltkit and its docs
#   voltkit-<version>-debug.zip          the shipped DLLs' debug information, <library>.sem.debug
#   SHA256SUMS
# <version> is the first line of VERSION. HEAD's files are exported (git archive) into build/release/src
# and built and packed there by both toolchains with the tests off, with its own scripts: uncommitted
# changes never reach the release.
# Two runs on the same commit give byte-identical archives: every path of this machine is mapped away
# (-ffile-prefix-map), the DLLs carry the commit's time instead of the link's (--no-insert-timestamp,
# and SOURCE_DATE_EPOCH for objcopy, which stamps the stripped DLL and its debug file), and the archives
# take the commit's time and a sorted file order (scripts/release_pack.py). Each archive is then checked for debug
# sections and for paths of this machine (tests/release/check_archive.py).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh

version=$(head -n 1 VERSION)
commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "release: uncommitted changes are left out: the release is built from $commit" >&2
fi
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
jobs=$(nproc)
[ "$jobs" -le 6 ] || jobs=6

work=$root/build/release
rm -rf "$work"
mkdir -p "$work/src"
git archive --format=tar HEAD | tar -x -C "$work/src"
src=$work/src
map="-ffile-prefix-map=$work=/voltkit-$version"
stamp=-Wl,--no-insert-timestamp

echo "== build win32"
cmake -S "$src" -B "$work/win32" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF -DVK_WERROR=ON -DVK_DIST_DIR="$work/win32/modules" \
  -DCMAKE_C_FLAGS="-g $map" -DCMAKE_CXX_FLAGS="-g $map" \
  -DCMAKE_MODULE_LINKER_FLAGS="$stamp" -DCMAKE_SHARED_LINKER_FLAGS="$stamp" \
  -DCMAKE_EXE_LINKER_FLAGS="$stamp" >/dev/null
cmake --build "$work/win32" -j "$jobs"

echo "== build native"
cmake -S "$src" -B "$work/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_TESTS=OFF -DVK_WERROR=ON \
  -DVK_DIST_DIR="$work/native/modules" -DVK_DEFAULT_MODULES_DIR=modules \
  -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map" >/dev/null
cmake --build "$work/native" -j "$jobs"
mkdir -p "$work/stage"
strip -o "$work/stage/voltkit" "$work/native/host/voltkit"
strip -o "$work/stage/libvoltkit_realtime.so" "$work/native/host/libvoltkit_realtime.so"

echo "== pack"
out=$root/dist/release
rm -rf "$out"
python3 "$src/scripts/release_pack.py" --source "$src" --version "$version" --out "$out" \
  --date "$SOURCE_DATE_EPOCH" --deliverables "$work/win32/deliverables.txt" \
  --win32-modules "$work/win32/modules" --win32-debug "$work/win32/debug" \
  --linux-modules "$work/native/modules" --voltkit "$work/stage/voltkit" \
  --interposer "$work/stage/libvoltkit_realtime.so"
for archive in "$out"/voltkit-"$version"-win32.zip "$out"/voltkit-"$version"-linux-x86_64.tar.gz; do
  python3 "$src/tests/release/check_archive.py" "$archive" --deliverables "$work/win32/deliverables.txt" \
    --version "$version" --forbid "$root" --forbid "$work"
done
(cd "$out" && sha256sum -c SHA256SUMS)
echo "release: voltkit $version ($commit) in $out"
