#!/usr/bin/env bash
# Builds every libFuzzer target with clang (AddressSanitizer and UndefinedBehaviorSanitizer on) and runs
# each for a fixed time from its seeds. New inputs a run finds go to the build folder, never into the
# repository; a crash, a hang (past 10 s) or an allocation past 2 GB fails the run and leaves its input
# there as crash-*, timeout-* or oom-*: keep it as a regression case (tests/host/fuzz_regressions/ for the
# host's readers, run by ctest) once it is mended.
# Usage: scripts/fuzz.sh [seconds each, default 10] [build folder, default build/fuzz] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
out=${2:-build/fuzz}
shift $(($# > 2 ? 2 : $#))
only=("$@")

# The host's readers' seeds are written by a script; the others are committed.
bash scripts/make-fuzz-corpus.sh "$out/seeds" >/dev/null

patch_reader="host/patch.cpp host/patch_gui.cpp host/pin_value.cpp host/render_limits.cpp host/module_description.cpp host/path_text.cpp"
framework="framework/own_host.cpp framework/se_gui_base.cpp framework/se_module_base.cpp framework/se_module_core.cpp framework/se_module_gen1.cpp framework/se_pin.cpp"
textlist="textlist/list_model.cpp framework/platform.cpp textlist/text_list_dsp.cpp textlist/text_list_gui.cpp"
# One line per target: name | sources | seed folders | libFuzzer options. Add a target with one more line.
targets=(
  "matrix_text_fuzz|matrix/lenient_number.cpp matrix/matrix_text.cpp matrix/routing.cpp matrix/mix_kernels.cpp tests/matrix/fuzz/matrix_text_fuzz.cpp|tests/matrix/corpus|-max_len=8192"
  "textlist_fuzz|textlist/list_model.cpp tests/textlist/list_fuzz.cpp|tests/textlist/corpus/list|-max_len=4096"
  "textlist_message_fuzz|$framework $textlist tests/textlist/text_list_rig.cpp tests/textlist/message_fuzz.cpp|tests/textlist/corpus/message|-max_len=4096"
  "patch_fuzz|$patch_reader tests/host/fuzz/patch_fuzz.cpp|$out/seeds/patch tests/host/fuzz_regressions/patch|-max_len=16384 -dict=tests/host/fuzz/patch.dict"
  "wav_fuzz|host/io/wav_file.cpp host/path_text.cpp tests/host/fuzz/wav_fuzz.cpp|$out/seeds/wav tests/host/fuzz_regressions/wav|-max_len=8192"
)

status=0
for line in "${targets[@]}"; do
  IFS='|' read -r name sources seeds options <<<"$line"
  if [ "${#only[@]}" -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  echo "== fuzz $name (${seconds} s)"
  mkdir -p "$out/$name/found"
  # shellcheck disable=SC2086  # the lists are split on purpose
  clang++ -std=c++20 -O1 -g1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -pthread -I. \
    $sources -o "$out/$name/$name"
  dirs=()
  for d in $seeds; do [ -d "$d" ] && dirs+=("$d"); done
  # shellcheck disable=SC2086
  if ! "$out/$name/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$out/$name/" $options "$out/$name/found" "${dirs[@]}"; then
    echo "fuzz.sh: $name failed: its input is in $out/$name/" >&2
    status=1
  fi
done
exit $status
