// The filters' cost per sample at block size 1024, with every control at its default: YOX Vocoder at 3,
// 7, 31 and 127 bands, per sample and per band, and its bank's SSE2 and AVX2 loops alone; the vocoder
// while its envelopes decay through the denormal range; YOX DBV and YOX AllPass beside their units
// alone (the floor their serial recursions set); and, measured in the same run, the Debian LADSPA peers
// a user would pick instead: swh's vocoder at 16 bands and its single-band parametric filter.
//   filters_bench --count NAME BLOCKS   only processes NAME, for callgrind: "YOX DBV", "YOX AllPass",
//                                       "YOX Voccoder" (127 bands), "YOX Voccoder/N" (N bands), and the
//                                       peers "swh vocoder" and "swh singlePara" (count those without a
//                                       toggle, from the difference of two block counts)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ladspa_peer.h"
#include "bench/support/per_sample.h"
#include "dsp/filter/allpass_biquad.h"
#include "dsp/signal/denormals.h"
#include "filters/band_bank.h"
#include "filters/band_cell.h"
#include "framework/cpu_features.h"
#include "tests/support/module_rig.h"

namespace {

using vk::bench::CountSamples;
using vk::bench::WithSpread;
using vk::test::ModuleRig;

constexpr int32_t kBlock = 1024;
constexpr int32_t kBandCounts[] = {3, 7, 31, 127};

// A 110 Hz saw (the carrier) and white noise (the modulator), one block of each.
struct Signals {
  std::vector<float> saw, noise;
  Signals() : saw(kBlock), noise(kBlock) {
    uint32_t x = 12345;
    for (int32_t i = 0; i < kBlock; ++i) {
      saw[static_cast<size_t>(i)] = 0.5f * (2.0f * std::fmod(i * 110.0f / 44100.0f, 1.0f) - 1.0f);
      x = x * 1664525u + 1013904223u;
      noise[static_cast<size_t>(i)] = 0.3f * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
  }
};

// A filter with every input at its default, its first input streaming the saw and its second (the
// modulator, where it has one) the noise. `bands` sets "Bands" where the module has it.
std::unique_ptr<ModuleRig> OpenFilter(const std::string& file, int32_t bands = 0) {
  auto rig = std::make_unique<ModuleRig>(file, 44100.0f, kBlock);
  vk::test::ScriptedHost& host = rig->host();
  if (bands > 0) host.SetInt(rig->Pin("Bands"), bands);
  const Signals signals;
  const std::vector<std::string> inputs = rig->AudioInputs();
  rig->Write(inputs[0], [&signals](int64_t n) { return signals.saw[static_cast<size_t>(n % kBlock)]; });
  rig->SetStatus(inputs[0], vk::ST_RUN);
  const int32_t modulator = host.DspPin("Modulator");
  if (modulator >= 0) {
    rig->Write("Modulator", [&signals](int64_t n) { return signals.noise[static_cast<size_t>(n % kBlock)]; });
    rig->SetStatus("Modulator", vk::ST_RUN);
  }
  // The controls streaming too, so the benchmark runs the module's streaming processing.
  for (const vk::test::PinInfo& pin : host.Pins()) {
    const bool control =
        pin.dsp_index > 0 && pin.dsp_index != modulator && pin.properties.direction == vk::DIR_IN;
    if (control) host.DeliverStatus(pin.dsp_index, vk::ST_RUN);
  }
  return rig;
}

// The largest magnitude in a pin's buffer.
float Peak(ModuleRig& rig, const char* pin) {
  const float* x = rig.Buffer(pin);
  return std::fabs(
      *std::max_element(x, x + kBlock, [](float a, float b) { return std::fabs(a) < std::fabs(b); }));
}

void BM_Module(benchmark::State& state, const char* file, int32_t bands) {
  const auto rig = OpenFilter(file, bands);
  rig->Call(kBlock, 16);
  for (auto _ : state) rig->Call(kBlock);
  CountSamples(state, state.iterations() * kBlock, bands);
}

// The vocoder at 127 bands with the fastest decay: sound, then a silent modulator until the output is
// below 1e-25, then timed: 64 blocks while the envelopes and modulator resonators decay through the
// denormal range (the carrier still streams). Compare with Vocoder/127.
void BM_VocoderDecay(benchmark::State& state) {
  constexpr int kTailBlocks = 64;
  for (auto _ : state) {
    state.PauseTiming();
    const auto rig = OpenFilter("YOX Voccoder", 127);
    rig->Call(kBlock, 44);
    std::fill_n(rig->Buffer("Modulator"), kBlock, 0.0f);
    for (int i = 0; i < 4000 && Peak(*rig, "Output") >= 1e-25f; ++i) rig->Call(kBlock);
    state.ResumeTiming();
    rig->Call(kBlock, kTailBlocks);
  }
  CountSamples(state, state.iterations() * kTailBlocks * kBlock, 127);
}

// The bank's loop alone on one instruction set, without the module's preparation of its inputs.
void BM_Bank(benchmark::State& state, vk::filters::BankKernel kernel, int32_t bands) {
  vk::filters::BandBank bank;
  bank.Reset();
  bank.Tune(0.025f, 0.0019f, bands);
  bank.SetAttack(vk::filters::EnvelopeCoefficient(1.0f, 44100.0f));
  bank.SetDecay(vk::filters::EnvelopeCoefficient(3.5f, 44100.0f));
  Signals signals;
  for (float& m : signals.noise) m *= 80.0f;
  std::vector<float> out(kBlock);
  vk::dsp::FlushToZeroScope flush_to_zero;
  for (auto _ : state) {
    bank.Run(kernel, bands, signals.saw.data(), signals.noise.data(), out.data(), kBlock, 15.0f / bands);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CountSamples(state, state.iterations() * kBlock, bands);
}

// The floors: each module's unit alone over a block, state in locals, nothing else. The all-pass's
// output feeds back through a1 and a2, and the cell's envelope and resonators through their own last
// values, so a sample cannot start before the one before it has finished: these are the latency of
// those chains on this machine.
void BM_AllPassUnit(benchmark::State& state) {
  vk::dsp::AllPassBiquad filter;
  filter.Design(0.45f * 3.1415927f, 0.545f);
  vk::dsp::AllPassBiquad::History h{};
  const Signals signals;
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    const float* in = signals.saw.data();
    float* o = out.data();
    int32_t frames = kBlock;
    while (frames--) *o++ = filter.Step(h, *in++);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CountSamples(state, state.iterations() * kBlock);
}

void BM_BandCellUnit(benchmark::State& state) {
  vk::filters::BandCell cell;
  cell.Reset();
  cell.SetFrequency(0.0387f);
  cell.SetAttack(vk::filters::EnvelopeCoefficient(1.5f, 44100.0f));
  cell.SetDecay(vk::filters::EnvelopeCoefficient(5.0f, 44100.0f));
  const Signals signals;
  std::vector<float> out(kBlock);
  for (auto _ : state) {
    const float* cs = signals.saw.data();
    const float* m = signals.noise.data();
    float* o = out.data();
    int32_t frames = kBlock;
    while (frames--) *o++ = static_cast<float>(cell.Step(*cs++, 100.0f * *m++) * 0.8f);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  CountSamples(state, state.iterations() * kBlock);
}

// A Debian LADSPA peer fed the same signals.
std::unique_ptr<vk::bench::LadspaPeer> LoadPeer(const std::string& which) {
  std::string error;
  std::unique_ptr<vk::bench::LadspaPeer> peer;
  const Signals signals;
  if (which == "swh vocoder") {
    peer = vk::bench::LadspaPeer::Load("vocoder_1337.so", "vocoder", 44100.0f, kBlock, error);
    if (peer == nullptr) return nullptr;
    peer->SetControl("Number of bands", 16.0f);
    for (int band = 1; band <= 16; ++band) peer->SetControl("Band " + std::to_string(band) + " Level", 1.0f);
    std::copy(signals.noise.begin(), signals.noise.end(), peer->AudioIn(0));  // "Formant-in"
    std::copy(signals.saw.begin(), signals.saw.end(), peer->AudioIn(1));      // "Carrier-in"
  } else if (which == "swh singlePara") {
    peer = vk::bench::LadspaPeer::Load("single_para_1203.so", "singlePara", 44100.0f, kBlock, error);
    if (peer == nullptr) return nullptr;
    peer->SetControl("Gain (dB)", 6.0f);
    peer->SetControl("Frequency (Hz)", 1000.0f);
    peer->SetControl("Bandwidth (octaves)", 1.0f);
    std::copy(signals.saw.begin(), signals.saw.end(), peer->AudioIn(0));
  }
  if (peer == nullptr && !error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return peer;
}

void BM_Peer(benchmark::State& state, const char* which, int32_t bands) {
  const auto peer = LoadPeer(which);
  if (peer == nullptr) {
    state.SkipWithError("peer not installed");
    return;
  }
  for (int i = 0; i < 16; ++i) peer->Run(kBlock);
  for (auto _ : state) peer->Run(kBlock);
  CountSamples(state, state.iterations() * kBlock, bands);
}

// --count: `blocks` blocks of NAME's processing; false for a name it does not know.
bool Count(const std::string& what, int blocks) {
  if (what.rfind("swh ", 0) == 0) {
    const auto peer = LoadPeer(what);
    if (peer == nullptr) return false;
    for (int i = 0; i < blocks; ++i) peer->Run(kBlock);
    return true;
  }
  int32_t bands = 0;
  std::string file = what;
  if (what.rfind("YOX Voccoder", 0) == 0) {
    bands = what.size() > 13 ? std::atoi(what.c_str() + 13) : 127;
    file = "YOX Voccoder";
  } else if (what != "YOX DBV" && what != "YOX AllPass") {
    return false;
  }
  OpenFilter(file, bands)->Call(kBlock, blocks);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto counted = vk::bench::CountOnly(argc, argv, Count)) return *counted;
  for (int32_t bands : kBandCounts) {
    WithSpread(benchmark::RegisterBenchmark(("Vocoder/" + std::to_string(bands)).c_str(), BM_Module,
                                            "YOX Voccoder", bands));
  }
  WithSpread(benchmark::RegisterBenchmark("VocoderDecay/127", BM_VocoderDecay))->Iterations(20);
  for (int32_t bands : kBandCounts) {
    WithSpread(benchmark::RegisterBenchmark(("Bank/SSE2/" + std::to_string(bands)).c_str(), BM_Bank,
                                            &vk::filters::RunBankSse2, bands));
    if (vk::cpu::HasAvx2Fma()) {
      WithSpread(benchmark::RegisterBenchmark(("Bank/AVX2/" + std::to_string(bands)).c_str(), BM_Bank,
                                              &vk::filters::RunBankAvx2, bands));
    }
  }
  WithSpread(benchmark::RegisterBenchmark("Peer/swh vocoder/16", BM_Peer, "swh vocoder", 16));
  WithSpread(benchmark::RegisterBenchmark("DBV", BM_Module, "YOX DBV", 0));
  WithSpread(benchmark::RegisterBenchmark("BandCellUnit", BM_BandCellUnit));
  WithSpread(benchmark::RegisterBenchmark("AllPass", BM_Module, "YOX AllPass", 0));
  WithSpread(benchmark::RegisterBenchmark("AllPassUnit", BM_AllPassUnit));
  WithSpread(benchmark::RegisterBenchmark("Peer/swh singlePara", BM_Peer, "swh singlePara", 0));
  return vk::bench::RunBenchmarks(argc, argv);
}
