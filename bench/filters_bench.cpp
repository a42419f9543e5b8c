// The filters' cost per sample at block size 1024, with every control at its default: YOX Vocoder at 3,
// 7, 31 and 127 bands, per sample and per band, and its bank's SSE2 and AVX2 loops alone; the vocoder
// while its envelopes decay through the denormal range; YOX DBV and YOX AllPass beside their units
// alone (the floor their serial recursions set); and, measured in the same run, the Debian LADSPA peers
// a user would pick instead: swh's vocoder at 16 bands and its single-band parametric filter.
// `filters_bench --list | --count NAME CALLS | --table ...` (bench/support/per_sample.h) makes the table
// scripts/bench.sh prints; without those it runs the same subjects as Google Benchmark cases, and the
// vocoder's decay.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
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

std::function<void()> MakeModule(const char* file, int32_t bands) {
  std::shared_ptr<ModuleRig> rig = OpenFilter(file, bands);
  rig->Call(kBlock, 16);
  return [rig] { rig->Call(kBlock); };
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

// A unit run on its own over the signals, its block written to `out`, which the compiler must keep.
template <class Unit>
struct Alone {
  Unit unit;
  Signals signals;
  std::vector<float> out = std::vector<float>(kBlock);
  void Keep() {
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
};

// The bank's loop alone on one instruction set, without the module's preparation of its inputs.
std::function<void()> MakeBank(vk::filters::BankKernel kernel, int32_t bands) {
  auto b = std::make_shared<Alone<vk::filters::BandBank>>();
  b->unit.Reset();
  b->unit.Tune(0.025f, 0.0019f, bands);
  b->unit.SetAttack(vk::filters::EnvelopeCoefficient(1.0f, 44100.0f));
  b->unit.SetDecay(vk::filters::EnvelopeCoefficient(3.5f, 44100.0f));
  for (float& m : b->signals.noise) m *= 80.0f;
  return [b, kernel, bands] {
    vk::dsp::FlushToZeroScope flush_to_zero;
    b->unit.Run(kernel, bands, b->signals.saw.data(), b->signals.noise.data(), b->out.data(), kBlock,
                15.0f / bands);
    b->Keep();
  };
}

// The floors: each module's unit alone over a block, state in locals, nothing else. The all-pass's
// output feeds back through a1 and a2, and the cell's envelope and resonators through their own last
// values, so a sample cannot start before the one before it has finished: these are the latency of
// those chains on this machine.
std::function<void()> MakeAllPassUnit() {
  struct Filter {
    vk::dsp::AllPassBiquad biquad;
    vk::dsp::AllPassBiquad::History h{};
  };
  auto u = std::make_shared<Alone<Filter>>();
  u->unit.biquad.Design(0.45f * 3.1415927f, 0.545f);
  return [u] {
    const float* in = u->signals.saw.data();
    float* o = u->out.data();
    int32_t frames = kBlock;
    Filter local = u->unit;  // in locals while the block runs: the output cannot alias it
    while (frames--) *o++ = local.biquad.Step(local.h, *in++);
    u->unit = local;
    u->Keep();
  };
}

std::function<void()> MakeBandCellUnit() {
  auto u = std::make_shared<Alone<vk::filters::BandCell>>();
  u->unit.Reset();
  u->unit.SetFrequency(0.0387f);
  u->unit.SetAttack(vk::filters::EnvelopeCoefficient(1.5f, 44100.0f));
  u->unit.SetDecay(vk::filters::EnvelopeCoefficient(5.0f, 44100.0f));
  return [u] {
    const float* cs = u->signals.saw.data();
    const float* m = u->signals.noise.data();
    float* o = u->out.data();
    int32_t frames = kBlock;
    vk::filters::BandCell cell = u->unit;  // in locals while the block runs, as for the all-pass
    while (frames--) *o++ = static_cast<float>(cell.Step(*cs++, 100.0f * *m++) * 0.8f);
    u->unit = cell;
    u->Keep();
  };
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

std::function<void()> MakePeer(const char* which) {
  std::shared_ptr<vk::bench::LadspaPeer> peer = LoadPeer(which);
  if (peer == nullptr) return nullptr;
  return [peer] { peer->Run(kBlock); };
}

// The vocoder per band count beside swh's (and its bank's loops, AVX2 beside SSE2), the two single
// filters beside their units alone and swh's parametric filter.
std::vector<vk::bench::Subject> Subjects() {
  std::vector<vk::bench::Subject> subjects;
  for (int32_t bands : kBandCounts) {
    subjects.push_back({"Vocoder/" + std::to_string(bands),
                        {"Peer/swh vocoder/16"},
                        kBlock,
                        [bands] { return MakeModule("YOX Voccoder", bands); },
                        bands});
  }
  for (int32_t bands : kBandCounts) {
    const std::string sse2 = "Bank/SSE2/" + std::to_string(bands);
    subjects.push_back(
        {sse2, {}, kBlock, [bands] { return MakeBank(&vk::filters::RunBankSse2, bands); }, bands});
    subjects.push_back({"Bank/AVX2/" + std::to_string(bands),
                        {sse2},
                        kBlock,
                        [bands]() -> std::function<void()> {
                          if (!vk::cpu::HasAvx2Fma()) return nullptr;
                          return MakeBank(&vk::filters::RunBankAvx2, bands);
                        },
                        bands});
  }
  subjects.push_back({"Peer/swh vocoder/16", {}, kBlock, [] { return MakePeer("swh vocoder"); }, 16});
  subjects.push_back(
      {"DBV", {"BandCellUnit", "Peer/swh singlePara"}, kBlock, [] { return MakeModule("YOX DBV", 0); }});
  subjects.push_back({"BandCellUnit", {}, kBlock, MakeBandCellUnit});
  subjects.push_back({"AllPass", {"AllPassUnit", "Peer/swh singlePara"}, kBlock, [] {
                        return MakeModule("YOX AllPass", 0);
                      }});
  subjects.push_back({"AllPassUnit", {}, kBlock, MakeAllPassUnit});
  subjects.push_back({"Peer/swh singlePara", {}, kBlock, [] { return MakePeer("swh singlePara"); }});
  return subjects;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<vk::bench::Subject> subjects = Subjects();
  return vk::bench::SubjectsMain(
      argc, argv, subjects,
      [](const vk::bench::Subject& subject) {
        return subject.name.rfind("Bank/AVX2/", 0) != 0 || vk::cpu::HasAvx2Fma();
      },
      [] { WithSpread(benchmark::RegisterBenchmark("VocoderDecay/127", BM_VocoderDecay))->Iterations(20); });
}
