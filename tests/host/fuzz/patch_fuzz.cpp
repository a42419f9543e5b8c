// libFuzzer target: arbitrary bytes as a patch file, read by the host's patch reader and its checks.
#include <cstdio>
#include <cstdlib>

#include "tests/host/fuzz/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const std::string problem = vk::fuzz::PatchProblem(data, size); !problem.empty()) {
    std::fprintf(stderr, "patch reader: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
