#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need, when missing.
# Safe to run again: it only installs what is not there yet. Needs root on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config file git
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686 mingw-w64-i686-dev
  wine wine32:i386
  clang libclang-rt-14-dev  # the fuzz targets (libFuzzer): scripts/fuzz-matrix.sh, scripts/fuzz-textlist.sh
  libgtest-dev libgmock-dev libbenchmark-dev
  libsndfile1-dev nlohmann-json3-dev
  libcli11-dev  # voltkit's command line (header-only: the same headers serve the MinGW build)
  # Panels painted by the host (voltkit paint): cairo and fontconfig, and the free faces that stand in
  # for Arial, Times New Roman and Courier New (Wine finds them through fontconfig too).
  libcairo2-dev libfontconfig-dev fonts-liberation
  clang-format valgrind python3
  # zlib: our PNG writer (host/png_portable.cpp) deflates with it; the Windows build links MinGW's.
  zlib1g-dev libz-mingw-w64-dev
  # The gallery's figures (scripts/gallery.py, run by the main job and tests/gallery): Debian's numpy and
  # matplotlib for the system's python3.
  python3-numpy python3-matplotlib
  # Benchmark-only references: peer plug-ins (LADSPA) and a BLAS, measured beside our modules.
  ladspa-sdk cmt caps swh-plugins blop blepvco libopenblas-dev
  # The LV2 bridge (lv2/, docs/lv2.md): LV2's headers and schemas, lilv for our test host, and the
  # clients that check the bundles: lv2ls, lv2info, lv2apply, lv2bench (lilv-utils), sord_validate
  # (sordi), jalv on a JACK server (jackd2).
  lv2-dev liblilv-dev lilv-utils sordi jalv jackd2
)

missing=()
have_i386=$(dpkg --print-foreign-architectures | grep -c '^i386$' || true)
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  if [ "$have_i386" -eq 0 ]; then
    dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
