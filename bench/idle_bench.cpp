// The idle family's cost per sample at block size 1024: each auto-sleeper passing a loud signal and a
// quiet one (after it has announced the quiet), the status indicator, and as the reference measured in
// the same run, a plain copy of the channels (the pass-through's floor).
//   idle_bench --count NAME BLOCKS   only processes a loud signal, for callgrind with
//                                    --toggle-collect='*ProcessThunk*'
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/per_sample.h"
#include "tests/support/module_rig.h"
#include "tests/support/signals.h"

namespace {

using vk::test::ModuleRig;
constexpr int32_t kBlock = 1024;

struct Module {
  const char* file;
  int32_t channels;  // streaming audio inputs: the first ones described
};

const Module kModules[] = {{"Plimbo Autosleeper", 1}, {"Plimbo Autosleeper Stereo", 2}, {"Plimbo Status", 1}};

// One opened instance with its inputs streaming a sine of `level` (0: silence).
std::unique_ptr<ModuleRig> Opened(const Module& module, float level) {
  auto rig = std::make_unique<ModuleRig>(module.file, 44100.0f, kBlock);
  const std::vector<std::string> inputs = rig->AudioInputs();
  for (int32_t c = 0; c < module.channels; ++c) {
    rig->Write(inputs[c], [level, c](int64_t n) { return vk::test::Sine(n + c, 351.0, level); });
    rig->SetStatus(inputs[c], vk::ST_RUN);
  }
  return rig;
}

void BM_Module(benchmark::State& state, const Module& module, float level) {
  auto rig = Opened(module, level);
  for (int i = 0; i < 16; ++i) rig->Call(kBlock);
  for (auto _ : state) rig->Call(kBlock);
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

void BM_Copy(benchmark::State& state, int32_t channels) {
  std::vector<std::vector<float>> in(channels, std::vector<float>(kBlock, 0.25f)), out = in;
  for (auto _ : state) {
    for (int32_t c = 0; c < channels; ++c) std::memcpy(out[c].data(), in[c].data(), sizeof(float) * kBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    for (const Module& module : kModules) {
      if (module.file != std::string(argv[2])) continue;
      auto rig = Opened(module, 0.5f);
      const int blocks = std::atoi(argv[3]);
      for (int i = 0; i < blocks; ++i) rig->Call(kBlock);
      return 0;
    }
    return 1;
  }
  for (const Module& module : kModules) {
    vk::bench::WithSpread(
        benchmark::RegisterBenchmark((std::string("Loud/") + module.file).c_str(), BM_Module, module, 0.5f));
    if (module.channels == 2 || std::string(module.file) == "Plimbo Autosleeper")
      vk::bench::WithSpread(benchmark::RegisterBenchmark((std::string("Quiet/") + module.file).c_str(),
                                                         BM_Module, module, 0.0f));
  }
  vk::bench::WithSpread(benchmark::RegisterBenchmark("Copy/1 channel", BM_Copy, 1));
  vk::bench::WithSpread(benchmark::RegisterBenchmark("Copy/2 channels", BM_Copy, 2));
  return vk::bench::RunBenchmarks(argc, argv);
}
