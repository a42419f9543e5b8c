// The per-sample cost table of a benchmark program: each subject (one of our modules, or the reference a
// user would pick instead) is a routine that processes a fixed number of samples a call. The program
// answers three requests that scripts/bench.sh makes of every benchmark:
//   --list                   the subjects' names, one a line;
//   --count NAME CALLS       CALLS calls of NAME with callgrind's collection on around them only (run it
//                            under valgrind --tool=callgrind --collect-atstart=no);
//   --table [NAME=INSTR...]  times every subject in several runs and prints the table: instructions per
//                            sample (as counted above), ns per sample (median, min, max), the share of
//                            one core at 44.1 kHz, and the ratios to each subject's references.
// Benchmark-only: nothing of the pack links it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vk::bench {

struct Subject {
  std::string name;                     // as listed and counted: "ZR_Reverb", "cmt freeverb3"
  std::vector<std::string> references;  // the subjects it is compared with
  int64_t samples_per_call;
  // Builds the subject (a fresh instance, its input written) and answers the routine that processes
  // one call's samples; null when the subject is not available (a peer package that is not installed).
  std::function<std::function<void()>()> make;
};

// Answers the requests above and returns the exit status; -1 when argv holds none of them.
int PerSampleMain(int argc, char** argv, const std::vector<Subject>& subjects);

}  // namespace vk::bench
