// The converters' cost per sample at block size 1024: wnx_volts2hz on a streaming pitch that moves over
// ten octaves, and as the reference measured in the same run, the same conversion as a plain loop over
// the same buffer with the C library's exp2 (what the module's arithmetic costs without the module).
//   converters_bench --count NAME BLOCKS   only processes, for callgrind with
//                                          --toggle-collect='*ProcessThunk*'
#include <benchmark/benchmark.h>

#include <cmath>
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

// A pitch from 0 to 10 V and back within each block (a sample of 1.0 stands for 10 V).
float Pitch(int64_t n) { return 0.5f + vk::test::Saw(n, 44100.0 / kBlock, 0.5f); }

std::unique_ptr<ModuleRig> Opened() {
  auto rig = std::make_unique<ModuleRig>("wnx_volts2hz", 44100.0f, kBlock);
  rig->Write("Volts", Pitch);
  rig->SetStatus("Volts", vk::ST_RUN);
  return rig;
}

void BM_Volts2Hz(benchmark::State& state) {
  auto rig = Opened();
  for (int i = 0; i < 16; ++i) rig->Call(kBlock);
  for (auto _ : state) rig->Call(kBlock);
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

void BM_Exp2Loop(benchmark::State& state) {
  std::vector<float> in(kBlock), out(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) in[i] = Pitch(i);
  const double factor = 44.0 * std::exp2(-5.0);
  for (auto _ : state) {
    for (int32_t i = 0; i < kBlock; ++i) out[i] = static_cast<float>(factor * std::exp2(10.0 * in[i]));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    if (std::string(argv[2]) != "wnx_volts2hz") return 1;
    auto rig = Opened();
    const int blocks = std::atoi(argv[3]);
    for (int i = 0; i < blocks; ++i) rig->Call(kBlock);
    return 0;
  }
  vk::bench::WithSpread(benchmark::RegisterBenchmark("Module/wnx_volts2hz", BM_Volts2Hz));
  vk::bench::WithSpread(benchmark::RegisterBenchmark("Reference/exp2 loop", BM_Exp2Loop));
  return vk::bench::RunBenchmarks(argc, argv);
}
