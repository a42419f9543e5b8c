// The benchmarks' per-sample figures, in two forms. The counters: "ns/sample" in nanoseconds and
// "core %", the share of one core that real time at 44.1 kHz takes, as plain figures on any benchmark.
// The per-sample table (PerSampleMain), which every benchmark program makes for scripts/bench.sh:
//   PROGRAM --list               the subjects' names, one a line
//   PROGRAM --count NAME CALLS   builds NAME, settles it, then runs CALLS calls with callgrind's
//                                collection switched on around them only (run it under
//                                `valgrind --tool=callgrind --collect-atstart=no`); prints the samples
//                                those calls processed. Exit status 1: no such subject; 2: not available.
//   PROGRAM --table NAME=INSTRUCTIONS_PER_SAMPLE...
//                                times every subject (median, min and max of several runs) and prints
//                                the table with the counts given, then each subject beside each of
//                                its references: the ratios of instructions and of times, and the
//                                instructions it takes over the reference, all measured in this run.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vk::bench {

inline constexpr double kRealTimeRate = 44100.0;

// The run rendered `samples` samples in all; with `units` above 0, each sample the work of that many
// `unit`s (bands of a bank, voices). The counters hold seconds per sample (per unit) in the JSON output
// too; the reporter prints them as plain figures.
inline void CountSamples(benchmark::State& state, int64_t samples, int32_t units = 0,
                         const char* unit = "band") {
  const auto per = [](double count) {
    return benchmark::Counter(count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  };
  state.counters["ns/sample"] = per(static_cast<double>(samples));
  if (units > 0) state.counters[std::string("ns/") + unit] = per(static_cast<double>(samples) * units);
}

// Adds "min" and "max" to the statistics reported under --benchmark_repetitions.
inline benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* b) {
  return b
      ->ComputeStatistics("min",
                          [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max",
                          [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

// The console table: each run's ns per sample and share of one core as plain numbers, its iterations,
// and ns per unit where the run counted units. A run that counted no samples shows its time per
// iteration. The context (machine, caches, load) prints as usual.
class PerSampleReporter : public benchmark::ConsoleReporter {
 public:
  PerSampleReporter() : ConsoleReporter(OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::ostream& out = GetOutputStream();
    const int width = static_cast<int>(std::max<size_t>(name_field_width_, 10));
    char line[512];
    if (!printed_header_) {
      std::snprintf(line, sizeof line, "%-*s %12s %10s %12s\n", width, "Benchmark", "ns/sample", "core %",
                    "iterations");
      out << std::string(std::strlen(line) - 1, '-') << "\n"
          << line << std::string(std::strlen(line) - 1, '-') << "\n";
      printed_header_ = true;
    }
    for (const Run& run : runs) {
      const std::string name = run.benchmark_name();
      const auto counter = run.counters.find("ns/sample");
      if (run.error_occurred) {
        std::snprintf(line, sizeof line, "%-*s ERROR: %s\n", width, name.c_str(), run.error_message.c_str());
        out << line;
        continue;
      }
      if (counter == run.counters.end()) {
        std::snprintf(line, sizeof line, "%-*s %12s %10s %12lld  %.3f %s an iteration\n", width, name.c_str(),
                      "-", "-", static_cast<long long>(run.iterations), run.GetAdjustedRealTime(),
                      benchmark::GetTimeUnitString(run.time_unit));
        out << line;
        continue;
      }
      if (run.run_type == Run::RT_Aggregate && run.aggregate_unit == benchmark::kPercentage) {
        // The coefficient of variation, a ratio: the same for both figures.
        const double percent = 100.0 * counter->second.value;
        std::snprintf(line, sizeof line, "%-*s %11.2f%% %9.2f%%\n", width, name.c_str(), percent, percent);
        out << line;
        continue;
      }
      const double seconds = counter->second.value;  // seconds per sample, as CountSamples counted
      std::snprintf(line, sizeof line, "%-*s %12.3f %10.4f %12lld", width, name.c_str(), seconds * 1e9,
                    seconds * kRealTimeRate * 100.0, static_cast<long long>(run.iterations));
      out << line;
      for (const auto& [other, value] : run.counters) {
        if (other.rfind("ns/", 0) != 0 || other == "ns/sample") continue;
        std::snprintf(line, sizeof line, "  %s %.3f", other.c_str(), value.value * 1e9);
        out << line;
      }
      out << "\n";
    }
  }
};

// Runs the registered benchmarks and reports them through PerSampleReporter, or in the format
// --benchmark_format asks for.
inline int RunBenchmarks(int argc, char** argv) {
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0)
      console = std::strcmp(argv[i] + 19, "console") == 0;
  }
  benchmark::Initialize(&argc, argv);
  if (console) {
    PerSampleReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  return 0;
}

struct Subject {
  std::string name;                     // as listed and counted: "ZR_Reverb", "cmt freeverb3"
  std::vector<std::string> references;  // the subjects it is compared with
  int64_t samples_per_call;
  // Builds the subject (a fresh instance, its input written) and answers the routine that processes
  // one call's samples; null when the subject is not available (a peer package that is not installed).
  std::function<std::function<void()>()> make;
  int32_t units = 0;  // above 0: the benchmark also reports ns per unit ("ns/band")
  const char* unit = "band";
};

// Answers the requests above and returns the exit status; -1 when argv holds none of them.
int PerSampleMain(int argc, char** argv, const std::vector<Subject>& subjects);

// The subject as a Google Benchmark case of the same name: built once, its calls timed, ns per sample
// (and per unit) counted. A subject that is not available reports an error.
void BenchmarkSubject(benchmark::State& state, const Subject& subject);
// Registers BenchmarkSubject for `subject` (held by reference: it must outlive the run) with min and max.
benchmark::internal::Benchmark* RegisterSubject(const Subject& subject);

// The main of every benchmark program: answers the requests above; otherwise registers each subject
// `runs` admits (every one when it is null) as a Google Benchmark case, then the program's own cases
// (`more`, when given), and runs them all (RunBenchmarks). `subjects` must outlive the run.
int SubjectsMain(int argc, char** argv, const std::vector<Subject>& subjects,
                 const std::function<bool(const Subject&)>& runs = nullptr,
                 const std::function<void()>& more = nullptr);

}  // namespace vk::bench
