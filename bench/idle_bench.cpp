// The idle family's cost per sample at block size 1024: each auto-sleeper passing a loud signal and a
// quiet one (after it has announced the quiet), the status indicator, and as the reference measured in
// the same run, a plain copy of the channels (the pass-through's floor).
//   idle_bench --count NAME BLOCKS   only processes a loud signal, for callgrind with
//                                    --toggle-collect='*ProcessThunk*'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace {

constexpr int32_t kBlock = 1024;

struct Module {
  const char* file;
  int32_t channels;  // streaming audio inputs, from pin 0
};

const Module kModules[] = {{"Plimbo Autosleeper", 1}, {"Plimbo Autosleeper Stereo", 2}, {"Plimbo Status", 1}};

// One opened instance with its inputs streaming a sine of `level` (0: silence).
class Bench {
 public:
  Bench(const Module& module, float level) {
    std::string error;
    library_ = vk::host::ModuleLibrary::Load(vk::test::ModulePath(module.file), error);
    if (library_ == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    host_.Create(library_->MakeModule());
    host_.Open(44100.0f, kBlock);
    for (int32_t c = 0; c < module.channels; ++c) {
      for (int32_t i = 0; i < kBlock; ++i)
        host_.Buffer(c)[i] = level * std::sin(0.05f * static_cast<float>(i + c));
      host_.DeliverStatus(c, vk::ST_RUN);
    }
  }
  void Block() {
    host_.record()->process(host_.record()->object, 0, kBlock);
    host_.clock += kBlock;
    if (host_.requests.size() > 4096) host_.requests.clear();
  }

 private:
  std::unique_ptr<vk::host::ModuleLibrary> library_;
  vk::test::ScriptedHost host_;
};

void PerSample(benchmark::State& state, int64_t samples) {
  state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(samples) * 1e-9,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Module(benchmark::State& state, const Module& module, float level) {
  Bench bench(module, level);
  for (int i = 0; i < 16; ++i) bench.Block();
  for (auto _ : state) bench.Block();
  PerSample(state, state.iterations() * kBlock);
}

void BM_Copy(benchmark::State& state, int32_t channels) {
  std::vector<std::vector<float>> in(channels, std::vector<float>(kBlock, 0.25f)), out = in;
  for (auto _ : state) {
    for (int32_t c = 0; c < channels; ++c) std::memcpy(out[c].data(), in[c].data(), sizeof(float) * kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerSample(state, state.iterations() * kBlock);
}

// With --benchmark_repetitions=N the report gives the median (built in), and these.
benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* b) {
  return b
      ->ComputeStatistics("min",
                          [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); })
      ->ComputeStatistics("max",
                          [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    for (const Module& module : kModules) {
      if (module.file != std::string(argv[2])) continue;
      Bench bench(module, 0.5f);
      const int blocks = std::atoi(argv[3]);
      for (int i = 0; i < blocks; ++i) bench.Block();
      return 0;
    }
    return 1;
  }
  for (const Module& module : kModules) {
    WithSpread(
        benchmark::RegisterBenchmark((std::string("Loud/") + module.file).c_str(), BM_Module, module, 0.5f));
    if (module.channels == 2 || std::string(module.file) == "Plimbo Autosleeper")
      WithSpread(benchmark::RegisterBenchmark((std::string("Quiet/") + module.file).c_str(), BM_Module,
                                              module, 0.0f));
  }
  WithSpread(benchmark::RegisterBenchmark("Copy/1 channel", BM_Copy, 1));
  WithSpread(benchmark::RegisterBenchmark("Copy/2 channels", BM_Copy, 2));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
