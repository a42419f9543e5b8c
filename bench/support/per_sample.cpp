/*
 * Measures subjects per sample in two ways that meet in one table: instructions counted under
 * callgrind, one subject per process, and wall-clock times taken here. A count run prints the
 * samples it processed, the divisor that turns callgrind's total into the per-sample figure the
 * table run takes as an argument. Command lines that ask for none of this go on to Google
 * Benchmark, which runs the same subjects. In each path a subject's make function builds it before
 * measuring starts, and a null routine means it is skipped or reported.
 */
#include "bench/support/per_sample.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

namespace vk::bench {
namespace {

// Odd, so that after sorting the element at kRuns / 2 (index 4 of 9) is the true median.
constexpr int kRuns = 9;               // timed runs per subject: median, min and max of these
constexpr double kRunSeconds = 0.03;   // the length of one run
constexpr double kSampleRate = 44100;  // for the share of one core

// The pointer refers into `subjects`; with duplicate names the first one wins.
const Subject* Find(const std::vector<Subject>& subjects, const std::string& name) {
  for (const Subject& s : subjects)
    if (s.name == name) return &s;
  return nullptr;
}

int Count(const std::vector<Subject>& subjects, const std::string& name, long calls) {
  const Subject* subject = Find(subjects, name);
  if (subject == nullptr) {
    std::fprintf(stderr, "no subject %s\n", name.c_str());
    return 1;
  }
  const std::function<void()> run = subject->make();
  if (!run) {
    std::fprintf(stderr, "%s is not available\n", name.c_str());
    return 2;
  }
  for (int i = 0; i < 16; ++i) run();  // settle caches and lazy set-up outside the count
  // Only the calls themselves are counted, whatever routines they reach (inlined, in the module's
  // library, in a peer's); the loop and the call through std::function add a few instructions a call.
  CALLGRIND_TOGGLE_COLLECT;
  for (long i = 0; i < calls; ++i) run();
  // The macro flips the collection state rather than setting it, so the pair counts the loop only
  // if collection is off at the start.
  CALLGRIND_TOGGLE_COLLECT;
  // 100 calls of a 1024-sample subject print 102400; messages go to stderr, so stdout holds just
  // this number.
  std::printf("%lld\n", static_cast<long long>(calls * subject->samples_per_call));
  return 0;
}

struct Timing {
  double median = 0, min = 0, max = 0;  // ns per sample
};

// Doubles the call count until a run lasts a quarter of kRunSeconds, then takes four times that
// count. With 1 ms a call, 8 calls pass the 7.5 ms mark and each timed run makes 32 calls, about
// 32 ms.
Timing Time(const Subject& subject, const std::function<void()>& run) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [&run](long calls) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) run();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  long calls = 1;
  while (seconds(calls) < kRunSeconds / 4) calls *= 2;  // also the warm-up
  calls *= 4;
  std::vector<double> ns;
  for (int r = 0; r < kRuns; ++r)
    ns.push_back(seconds(calls) * 1e9 / static_cast<double>(calls * subject.samples_per_call));
  std::sort(ns.begin(), ns.end());
  return Timing{ns[kRuns / 2], ns.front(), ns.back()};
}

std::string Instructions(const std::map<std::string, double>& counted, const std::string& name) {
  const auto it = counted.find(name);
  if (it == counted.end()) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", it->second);
  return text;
}

// Two passes: every subject is timed first, because a reference may stand later in the list than
// the subjects compared with it.
int Table(const std::vector<Subject>& subjects, const std::map<std::string, double>& counted) {
  std::map<std::string, Timing> timed;
  std::printf("| Subject | Instructions/sample | ns/sample median | min | max | One core at 44.1 kHz |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Subject& subject : subjects) {
    const std::function<void()> run = subject.make();
    if (!run) {
      std::printf("| %s | not available | | | | |\n", subject.name.c_str());
      continue;
    }
    const Timing t = Time(subject, run);
    timed[subject.name] = t;
    // The last column is the share of real time: 10 ns a sample is 10 * 44100 * 1e-9 * 100 = 0.044
    // %.
    std::printf("| %s | %s | %.2f | %.2f | %.2f | %.3f %% |\n", subject.name.c_str(),
                Instructions(counted, subject.name).c_str(), t.median, t.min, t.max,
                t.median * kSampleRate * 1e-9 * 100.0);
  }
  std::printf(
      "\n| Subject | Instructions/sample | ns/sample median | Reference | Its instructions/sample | Its "
      "ns/sample "
      "median | Instructions ratio | Instructions over it | ns ratio (medians) | ns ratio (minima) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Subject& subject : subjects) {
    for (const std::string& reference : subject.references) {
      // An unavailable subject has no entry in `timed`, so its comparisons are left out.
      if (!timed.count(subject.name) || !timed.count(reference)) continue;
      std::string instructions = "-";
      std::string over = "-";
      // Counts of 3.00 against 2.00 give a ratio of 1.50 and +1.00 over; without both counts the
      // two columns stay "-".
      if (counted.count(subject.name) && counted.count(reference)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", counted.at(subject.name) / counted.at(reference));
        instructions = text;
        std::snprintf(text, sizeof text, "%+.2f", counted.at(subject.name) - counted.at(reference));
        over = text;
      }
      const Timing& ours = timed[subject.name];
      const Timing& theirs = timed[reference];
      std::printf("| %s | %s | %.2f | %s | %s | %.2f | %s | %s | %.2f | %.2f |\n", subject.name.c_str(),
                  Instructions(counted, subject.name).c_str(), ours.median, reference.c_str(),
                  Instructions(counted, reference).c_str(), theirs.median, instructions.c_str(), over.c_str(),
                  ours.median / theirs.median, ours.min / theirs.min);
    }
  }
  return 0;
}

}  // namespace

int PerSampleMain(int argc, char** argv, const std::vector<Subject>& subjects) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const Subject& s : subjects) std::printf("%s\n", s.name.c_str());
    return 0;
  }
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) return Count(subjects, argv[2], std::atol(argv[3]));
  if (argc >= 2 && std::strcmp(argv[1], "--table") == 0) {
    std::map<std::string, double> counted;
    for (int i = 2; i < argc; ++i) {
      const std::string item = argv[i];
      // Splits at the last '=', so a name may itself contain one; an argument without any is
      // ignored.
      const size_t equals = item.rfind('=');
      if (equals != std::string::npos) counted[item.substr(0, equals)] = std::atof(item.c_str() + equals + 1);
    }
    return Table(subjects, counted);
  }
  return -1;
}

void BenchmarkSubject(benchmark::State& state, const Subject& subject) {
  const std::function<void()> run = subject.make();
  if (!run) {
    state.SkipWithError("not available");
    return;
  }
  // The same 16 unmeasured calls as in Count, so lazy set-up stays out of the timed loop.
  for (int i = 0; i < 16; ++i) run();
  for (auto _ : state) run();
  CountSamples(state, state.iterations() * subject.samples_per_call, subject.units, subject.unit);
}

benchmark::internal::Benchmark* RegisterSubject(const Subject& subject) {
  return WithSpread(benchmark::RegisterBenchmark(subject.name.c_str(), BenchmarkSubject, std::cref(subject)));
}

int SubjectsMain(int argc, char** argv, const std::vector<Subject>& subjects,
                 const std::function<bool(const Subject&)>& runs, const std::function<void()>& more) {
  // Handled requests return 0 or more, so only -1 goes on to the benchmarks.
  const int status = PerSampleMain(argc, argv, subjects);
  if (status >= 0) return status;
  for (const Subject& subject : subjects) {
    if (!runs || runs(subject)) RegisterSubject(subject);
  }
  if (more) more();
  return RunBenchmarks(argc, argv);
}

}  // namespace vk::bench
