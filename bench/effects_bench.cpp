// The effects' cost per sample at block size 1024: with every control at 5 V on a saw, while a phaser or
// reverb tail decays through the denormal range, and the phaser's floor, the latency of its serial chain
// measured on this machine. `effects_bench --list | --count NAME CALLS | --table ...`
// (bench/support/per_sample.h) makes the table scripts/bench.sh prints: each effect beside the peer
// plug-in a user would pick instead (Debian's LADSPA packages, run on the same saw), and the phaser
// beside its chain bound.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ladspa_peer.h"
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

// The saw every subject processes, 0.5 in amplitude at 110 Hz.
float SawAt(int64_t n) { return vk::test::Saw(n); }

// One opened instance with every control at 5 V, "In" streaming and a saw in its buffer.
std::unique_ptr<ModuleRig> Opened(const Effect& effect) {
  auto rig = std::make_unique<ModuleRig>(effect.name, 44100.0f, kBlock);
  for (const char* pin : effect.controls) rig->Set(pin, 5.0f);
  rig->InputStatus(vk::ST_RUN);
  rig->Write("In", SawAt);
  return rig;
}

float Peak(ModuleRig& rig) {
  const float* out = rig.Buffer("Out");
  float peak = 0.0f;
  for (int32_t i = 0; i < kBlock; ++i) peak = std::fmax(peak, std::fabs(out[i]));
  return peak;
}

std::function<void()> MakeEffect(const Effect& effect) {
  std::shared_ptr<ModuleRig> rig = Opened(effect);
  rig->Call(kBlock, 16);
  return [rig] { rig->Call(kBlock); };
}

struct PeerSetting {
  const char* file;
  const char* label;
  std::vector<std::pair<const char*, float>> controls;
};

// A peer plug-in on the saw (every audio input gets it); null when its package is not installed.
std::function<void()> MakePeer(const PeerSetting& setting) {
  std::string error;
  std::shared_ptr<vk::bench::LadspaPeer> peer =
      vk::bench::LadspaPeer::Load(setting.file, setting.label, 44100.0f, kBlock, error);
  if (peer == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return nullptr;
  }
  for (const auto& [port, value] : setting.controls) {
    if (!peer->SetControl(port, value)) std::fprintf(stderr, "%s has no control %s\n", setting.label, port);
  }
  for (int32_t n = 0; peer->AudioIn(n) != nullptr; ++n) {
    for (int32_t i = 0; i < kBlock; ++i) peer->AudioIn(n)[i] = SawAt(i);
  }
  return [peer] { peer->Run(kBlock); };
}

// Stereo as the plug-in is, both inputs fed; the same comb and all-pass structure.
const PeerSetting kFreeverb{
    "cmt.so",
    "freeverb3",
    {{"Room Size", 0.5f}, {"Damping", 0.25f}, {"Wet Level", 0.5f}, {"Dry Level", 1.0f}, {"Width", 0.5f}}};
// One modulated voice.
const PeerSetting kChorusI{"caps.so",
                           "ChorusI",
                           {{"t (ms)", 10.0f},
                            {"width (ms)", 2.875f},
                            {"rate (Hz)", 0.5f},
                            {"blend", 0.5f},
                            {"feedforward", 0.5f},
                            {"feedback", 0.0f}}};
const PeerSetting kLfoPhaser{
    "phasers_1217.so",
    "lfoPhaser",
    {{"LFO rate (Hz)", 1.0f}, {"LFO depth", 0.5f}, {"Feedback", 0.3f}, {"Spread (octaves)", 1.0f}}};

// The phaser's floor (BM_PhaserChainBound): its eight sections in series, per sample, and nothing else.
// Each section converts the running sum to double, multiplies it by b0, adds the terms of past samples
// and rounds back to float, and sections 0 to 6 add that to the sum; the halving of sections 1 to 6 is
// in their coefficients (exact in binary), so no multiplication follows the rounding. Then the feedback
// multiplication and the addition into the next sample.
std::function<void()> MakeChainBound() {
  struct Chain {
    std::vector<float> in = std::vector<float>(kBlock), out = std::vector<float>(kBlock);
    float carried = 0.0f;
  };
  auto chain = std::make_shared<Chain>();
  for (int32_t i = 0; i < kBlock; ++i) chain->in[i] = 0.25f * std::sin(i * 0.01f);
  return [chain] {
    static const double past[8] = {1e-3, -2e-3, 3e-3, -1e-3, 2e-3, -3e-3, 1e-3, 5e-4};
    volatile float coefficient = 0.9f, gain = 0.03f;
    const double b0 = coefficient, b0_half = 0.5 * b0;
    const float feedback = gain;
    float carried = chain->carried;
    for (int32_t n = 0; n < kBlock; ++n) {
      float acc = static_cast<float>(b0 * (chain->in[n] + carried) + past[0]);
      for (int k = 1; k < 7; ++k) acc += static_cast<float>(b0_half * acc + past[k]);
      acc += static_cast<float>(b0 * acc + past[7]);
      carried = acc * feedback;
      chain->out[n] = acc;
    }
    chain->carried = carried;
    benchmark::DoNotOptimize(chain->out.data());
    benchmark::ClobberMemory();
  };
}

const std::vector<vk::bench::Subject> kSubjects{
    {"ZR_Phaser", {"swh lfoPhaser", "phaser chain bound"}, kBlock, [] { return MakeEffect(kEffects[0]); }},
    {"ZR_Chorus", {"caps ChorusI"}, kBlock, [] { return MakeEffect(kEffects[1]); }},
    {"ZR_Reverb", {"cmt freeverb3"}, kBlock, [] { return MakeEffect(kEffects[2]); }},
    {"swh lfoPhaser", {}, kBlock, [] { return MakePeer(kLfoPhaser); }},
    {"caps ChorusI", {}, kBlock, [] { return MakePeer(kChorusI); }},
    {"cmt freeverb3", {}, kBlock, [] { return MakePeer(kFreeverb); }},
    {"phaser chain bound", {}, kBlock, MakeChainBound},
};

void BM_Typical(benchmark::State& state, const Effect& effect) {
  const std::function<void()> run = MakeEffect(effect);
  for (auto _ : state) run();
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
    rig->Call(kBlock, kTailBlocks);
    state.PauseTiming();
    rig.reset();
    state.ResumeTiming();
  }
  vk::bench::CountSamples(state, state.iterations() * kTailBlocks * kBlock);
}

// The phaser's floor: the latency of its serial chain on this machine (MakeChainBound), which no
// implementation of the same arithmetic can beat.
void BM_PhaserChainBound(benchmark::State& state) {
  const std::function<void()> run = MakeChainBound();
  for (auto _ : state) run();
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  // The subjects are the per-sample table's; the timed cases are the effects' own.
  return vk::bench::SubjectsMain(
      argc, argv, kSubjects, [](const vk::bench::Subject&) { return false; },
      [] {
        for (const Effect& effect : kEffects) {
          vk::bench::WithSpread(benchmark::RegisterBenchmark((std::string("Typical/") + effect.name).c_str(),
                                                             BM_Typical, effect));
          if (effect.name != std::string("ZR_Chorus"))
            vk::bench::WithSpread(
                benchmark::RegisterBenchmark((std::string("DenormalTail/") + effect.name).c_str(),
                                             BM_DenormalTail, effect))
                ->Iterations(20);
        }
        vk::bench::WithSpread(benchmark::RegisterBenchmark("PhaserChainBound", BM_PhaserChainBound));
      });
}
