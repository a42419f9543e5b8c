#!/usr/bin/env bash
# Builds the text list's two fuzz targets with clang's libFuzzer (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a fixed time: the list file's parser and writes
# (tests/textlist/list_fuzz.cpp) and the message handlers of both objects (tests/textlist/message_fuzz.cpp),
# from the seed corpora in tests/textlist/corpus. New inputs go to the build folder, never into the
# repository; a crash leaves its input there as crash-*.
# Usage: scripts/fuzz-textlist.sh [seconds per target, default 10] [build folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
out=${2:-build/fuzz}
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -I.)
framework=(framework/se_gui_base.cpp framework/se_module_base.cpp framework/se_module_core.cpp
  framework/se_module_gen1.cpp framework/se_pin.cpp)
textlist=(textlist/list_model.cpp textlist/platform.cpp textlist/text_list_dsp.cpp textlist/text_list_gui.cpp)
mkdir -p "$out/textlist_list_found" "$out/textlist_message_found"
clang++ "${flags[@]}" textlist/list_model.cpp tests/textlist/list_fuzz.cpp -o "$out/textlist_list_fuzz"
clang++ "${flags[@]}" -pthread "${framework[@]}" "${textlist[@]}" tests/textlist/text_list_rig.cpp \
  tests/textlist/message_fuzz.cpp -o "$out/textlist_message_fuzz"
status=0
for target in list message; do
  echo "== fuzz text list $target (${seconds} s)"
  "$out/textlist_${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$out/textlist_${target}_" "$out/textlist_${target}_found" "tests/textlist/corpus/$target" ||
    status=1
done
exit $status
