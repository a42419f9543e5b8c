#!/usr/bin/env bash
# Runs every check: the format of every tracked C/C++ source (clang-format with the repository's
# .clang-format), then every test: native, native with AddressSanitizer and UndefinedBehaviorSanitizer,
# the Windows build under Wine (the DLLs' exports and imports included) and the threaded tests under
# ThreadSanitizer (the text list's, its renders included); the native suite also checks the LV2 bundles
# with Debian's LV2 tools (docs/lv2.md); then every fuzz target (scripts/fuzz.sh) for 10 s each. The presets build with
# warnings as errors (VK_WERROR). Every build comes first, so the native suite can compare its renders
# with the Windows build's. Installs what it needs on Debian 12 first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

status=0
echo "== format"
mapfile -t sources < <(git ls-files '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl')
if [ "${#sources[@]}" -eq 0 ]; then
  echo "test.sh: git lists no C/C++ sources: run it in a git checkout" >&2
  status=1
elif clang-format --dry-run -Werror "${sources[@]}"; then
  echo "${#sources[@]} sources formatted as .clang-format says"
else
  echo "test.sh: the files above are not formatted: run clang-format -i on them" >&2
  status=1
fi

jobs=$(nproc)
# native-tsan builds and runs only the tests that start threads (the text list's refresh thread, alone
# and through the host's relay).
presets=(native native-asan win32 native-tsan)
for preset in "${presets[@]}"; do
  echo "== build $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done

for preset in "${presets[@]}"; do
  echo "== test $preset"
  ctest --preset "$preset" || status=1
done

echo "== fuzz (10 s each)"
bash scripts/fuzz.sh 10 || status=1
exit $status
