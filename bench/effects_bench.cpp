// The effects' cost per sample at block size 1024: with every control at 5 V on a saw, while a phaser or
// reverb tail decays through the denormal range, and the phaser's floor, the latency of its serial chain
// measured on this machine. `effects_bench --count NAME BLOCKS` only processes, for callgrind.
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

struct Effect {
  const char* name;
  std::vector<const char*> controls;
};

const Effect kEffects[] = {
    {"ZR_Phaser", {"Phaser Rate", "Phaser Depth", "Phaser Feedback", "Phaser Amount"}},
    {"ZR_Chorus", {"Chorus Rate", "Chorus Depth", "Chorus Delay", "Chorus Amount"}},
    {"ZR_Reverb", {"Reverb Time", "Reverb Amount"}},
};

// One opened instance with every control at 5 V, "In" streaming and a saw in its buffer.
std::unique_ptr<ModuleRig> Opened(const Effect& effect) {
  auto rig = std::make_unique<ModuleRig>(effect.name, 44100.0f, kBlock);
  for (const char* pin : effect.controls) rig->Set(pin, 5.0f);
  rig->InputStatus(vk::ST_RUN);
  rig->Write("In", [](int64_t n) { return vk::test::Saw(n); });
  return rig;
}

float Peak(ModuleRig& rig) {
  const float* out = rig.Buffer("Out");
  float peak = 0.0f;
  for (int32_t i = 0; i < kBlock; ++i) peak = std::fmax(peak, std::fabs(out[i]));
  return peak;
}

void BM_Typical(benchmark::State& state, const Effect& effect) {
  auto rig = Opened(effect);
  rig->Call(kBlock, 16);
  for (auto _ : state) rig->Call(kBlock);
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

// Sound for a second, silence until the output is below 1e-25, then timed: 64 blocks of the tail
// decaying through the denormal range to zero. Compare with BM_Typical of the same effect.
void BM_DenormalTail(benchmark::State& state, const Effect& effect) {
  constexpr int kTailBlocks = 64;
  for (auto _ : state) {
    state.PauseTiming();
    auto rig = Opened(effect);
    rig->Call(kBlock, 44);
    std::memset(rig->Buffer("In"), 0, sizeof(float) * kBlock);
    for (int i = 0; i < 4000 && Peak(*rig) >= 1e-25f; ++i) rig->Call(kBlock);
    state.ResumeTiming();
    for (int i = 0; i < kTailBlocks; ++i) rig->Call(kBlock);
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  vk::bench::CountSamples(state, state.iterations() * kTailBlocks * kBlock);
}

// The phaser's floor: per sample, its eight sections in series, each a conversion to double, b0 * x
// plus the terms of past samples, the rounding back to float and the addition to the running sum, then
// the feedback multiplication and addition into the next sample. Nothing else: this is the latency of
// the chain on this machine, which no implementation of the same arithmetic can beat.
void BM_PhaserChainBound(benchmark::State& state) {
  std::vector<float> in(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) in[i] = 0.25f * std::sin(i * 0.01f);
  const double past[8] = {1e-3, -2e-3, 3e-3, -1e-3, 2e-3, -3e-3, 1e-3, 5e-4};
  volatile float coefficient = 0.9f, gain = 0.03f;
  const double b0 = coefficient;
  const float feedback = gain;
  float carried = 0.0f;
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    for (int32_t n = 0; n < kBlock; ++n) {
      float acc = static_cast<float>(b0 * (in[n] + carried) + past[0]);
      for (int k = 1; k < 7; ++k) acc += static_cast<float>(b0 * acc + past[k]) * 0.5f;
      acc += static_cast<float>(b0 * acc + past[7]);
      carried = acc * feedback;
      out[n] = acc;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  const auto counted = vk::bench::CountOnly(argc, argv, [](const std::string& name, int blocks) {
    for (const Effect& effect : kEffects) {
      if (effect.name != name) continue;
      Opened(effect)->Call(kBlock, blocks);
      return true;
    }
    return false;
  });
  if (counted) return *counted;
  for (const Effect& effect : kEffects) {
    vk::bench::WithSpread(
        benchmark::RegisterBenchmark((std::string("Typical/") + effect.name).c_str(), BM_Typical, effect));
    if (effect.name != std::string("ZR_Chorus"))
      vk::bench::WithSpread(benchmark::RegisterBenchmark((std::string("DenormalTail/") + effect.name).c_str(),
                                                         BM_DenormalTail, effect))
          ->Iterations(20);
  }
  vk::bench::WithSpread(benchmark::RegisterBenchmark("PhaserChainBound", BM_PhaserChainBound));
  return vk::bench::RunBenchmarks(argc, argv);
}
