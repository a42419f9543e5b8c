// libFuzzer target: arbitrary bytes as a WAV file, read by the host's WAV reader.
#include <cstdio>
#include <cstdlib>

#include "tests/host/fuzz/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const std::string problem = vk::fuzz::WavProblem(data, size); !problem.empty()) {
    std::fprintf(stderr, "wav reader: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
