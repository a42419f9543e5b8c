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
#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace {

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
void FillSaw(float* in) {
  for (int32_t i = 0; i < kBlock; ++i) in[i] = 0.5f * (2.0f * std::fmod(i * 110.0f / 44100.0f, 1.0f) - 1.0f);
}

// One opened instance with every control at 5 V and a saw in its input buffer.
class Bench {
 public:
  explicit Bench(const Effect& effect) {
    std::string error;
    library_ = vk::host::ModuleLibrary::Load(vk::test::ModulePath(effect.name), error);
    if (library_ == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    host_.Create(library_->MakeModule());
    host_.Open(44100.0f, kBlock);
    for (const char* pin : effect.controls) {
      host_.Fill(host_.DspPin(pin), 0.5f);
      host_.DeliverStatus(host_.DspPin(pin), vk::ST_CHANGED);
    }
    host_.DeliverStatus(0, vk::ST_RUN);
    Saw();
    out_ = host_.Buffer(host_.DspPin("Out"));
  }
  void Saw() { FillSaw(host_.Buffer(0)); }
  void Silence() { host_.Fill(0, 0.0f); }
  // Calls the installed routine whether or not the module asked to sleep.
  void Block() {
    host_.record()->process(host_.record()->object, 0, kBlock);
    host_.clock += kBlock;
    if (host_.requests.size() > 4096) host_.requests.clear();
  }
  float Peak() const {
    float peak = 0.0f;
    for (int32_t i = 0; i < kBlock; ++i) peak = std::fmax(peak, std::fabs(out_[i]));
    return peak;
  }

 private:
  std::unique_ptr<vk::host::ModuleLibrary> library_;
  vk::test::ScriptedHost host_;
  float* out_ = nullptr;
};

std::function<void()> MakeEffect(const Effect& effect) {
  auto bench = std::make_shared<Bench>(effect);
  for (int i = 0; i < 16; ++i) bench->Block();
  return [bench] { bench->Block(); };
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
  for (int32_t n = 0; peer->AudioIn(n) != nullptr; ++n) FillSaw(peer->AudioIn(n));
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

void PerSample(benchmark::State& state, int64_t samples) {
  state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(samples) * 1e-9,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Typical(benchmark::State& state, const Effect& effect) {
  const std::function<void()> run = MakeEffect(effect);
  for (auto _ : state) run();
  PerSample(state, state.iterations() * kBlock);
}

// Sound for a second, silence until the output is below 1e-25, then timed: 64 blocks of the tail
// decaying through the denormal range to zero. Compare with BM_Typical of the same effect.
void BM_DenormalTail(benchmark::State& state, const Effect& effect) {
  constexpr int kTailBlocks = 64;
  for (auto _ : state) {
    state.PauseTiming();
    auto bench = std::make_unique<Bench>(effect);
    for (int i = 0; i < 44; ++i) bench->Block();
    bench->Silence();
    for (int i = 0; i < 4000 && bench->Peak() >= 1e-25f; ++i) bench->Block();
    state.ResumeTiming();
    for (int i = 0; i < kTailBlocks; ++i) bench->Block();
    state.PauseTiming();
    bench.reset();
    state.ResumeTiming();
  }
  PerSample(state, state.iterations() * kTailBlocks * kBlock);
}

// The phaser's floor: the latency of its serial chain on this machine (MakeChainBound), which no
// implementation of the same arithmetic can beat.
void BM_PhaserChainBound(benchmark::State& state) {
  const std::function<void()> run = MakeChainBound();
  for (auto _ : state) run();
  PerSample(state, state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = vk::bench::PerSampleMain(argc, argv, kSubjects);
  if (status >= 0) return status;
  for (const Effect& effect : kEffects) {
    benchmark::RegisterBenchmark((std::string("Typical/") + effect.name).c_str(), BM_Typical, effect);
    if (effect.name != std::string("ZR_Chorus"))
      benchmark::RegisterBenchmark((std::string("DenormalTail/") + effect.name).c_str(), BM_DenormalTail,
                                   effect)
          ->Iterations(20);
  }
  benchmark::RegisterBenchmark("PhaserChainBound", BM_PhaserChainBound);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
