// TQ_Granulator's cost per sample at block size 1024 on a saw: with the defaults, with a ten-second
// buffer (the cost must not grow with the buffer), pitched, with variations, and with the inputs that
// make it work sample by sample streaming; beside Debian's cmt grain scatter run through LADSPA in the
// same process. ns/sample is the median, min and max of the repetitions.
//
//   granulator_bench --count NAME BLOCKS   only processes, for callgrind:
//   valgrind --tool=callgrind --toggle-collect='*ProcessThunk*' granulator_bench --count Defaults 400
//   valgrind --tool=callgrind --toggle-collect='*LadspaPeer::Run*' granulator_bench --count grain_scatter 400
// (grain_scatter_defaults: the peer at its own defaults)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ladspa_peer.h"
#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr float kRate = 44100.0f;
constexpr char kPeer[] = "grain_scatter";
constexpr char kPeerDefaults[] = "grain_scatter_defaults";

enum Pin : int32_t {
  kInput,
  kPitch,
  kSize,
  kGrainRate,
  kPitchVar,
  kSizeVar,
  kRateVar,
  kEnvelope = 9,
  kGliss,
  kOutput = 12,
  kMaxBuffer,
  kGrainPitch
};

struct Setting {
  const char* name;
  float max_buffer_ms = 500.0f;
  float pitch = 0.5f;  // samples: 0.5 is 5 V
  int16_t grain_pitch = 0;
  bool pitch_streams = false, rate_streams = false, variations = false;
};

const Setting kSettings[] = {
    {"Defaults"},
    {"TenSecondBuffer", 10000.0f},
    {"Pitched", 500.0f, 0.62f},
    {"TenSecondBufferPitched", 10000.0f, 0.62f},
    {"Variations", 500.0f, 0.5f, 0, false, false, true},
    {"VariablePitchStreams", 1000.0f, 0.5f, 1, true},
    {"GrainRateStreams", 500.0f, 0.5f, 0, false, true},
};

float SawAt(int32_t i) { return 0.5f * (2.0f * std::fmod(i * 110.0f / kRate, 1.0f) - 1.0f); }

// One opened granulator with a saw in its input buffer.
class Granulator {
 public:
  explicit Granulator(const Setting& s) {
    std::string error;
    library_ = vk::host::ModuleLibrary::Load(vk::test::ModulePath("TQ_Granulator"), error);
    if (library_ == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    host_.Create(library_->MakeModule());
    host_.Open(kRate, kBlock);
    SetEnum(kEnvelope, 1);
    SetEnum(kGliss, 2);
    SetEnum(kGrainPitch, s.grain_pitch);
    host_.SetFloat(kMaxBuffer, s.max_buffer_ms);
    host_.DeliverStatus(kMaxBuffer, vk::ST_STATIC);
    Hold(kSize, 2.0f), Hold(kGrainRate, 2.0f, s.rate_streams ? vk::ST_RUN : vk::ST_STATIC);
    Hold(kPitch, s.pitch, s.pitch_streams ? vk::ST_RUN : vk::ST_STATIC);
    if (s.pitch_streams) Fill(kPitch, [](int32_t i) { return 0.5f + 0.05f * std::sin(i * 0.0061f); });
    if (s.rate_streams) Fill(kGrainRate, [](int32_t i) { return 2.0f + 0.5f * std::sin(i * 0.0061f); });
    if (s.variations) Hold(kPitchVar, 0.1f), Hold(kSizeVar, 0.3f), Hold(kRateVar, 0.4f);
    Fill(kInput, SawAt);
    host_.DeliverStatus(kInput, vk::ST_RUN);
  }
  // Calls the installed routine for one block.
  void Block() {
    host_.record()->process(host_.record()->object, 0, kBlock);
    host_.clock += kBlock;
    if (host_.requests.size() > 4096) host_.requests.clear();
  }
  const float* Out() { return host_.Buffer(kOutput); }

 private:
  void SetEnum(Pin pin, int16_t value) {
    host_.SetInt(pin, value);
    host_.DeliverStatus(pin, vk::ST_STATIC);
  }
  void Hold(Pin pin, float value, int32_t status = vk::ST_STATIC) {
    host_.Fill(pin, value);
    host_.DeliverStatus(pin, status);
  }
  template <class F>
  void Fill(Pin pin, F f) {
    float* buffer = host_.Buffer(pin);
    for (int32_t i = 0; i < kBlock; ++i) buffer[i] = f(i);
  }

  std::unique_ptr<vk::host::ModuleLibrary> library_;
  vk::test::ScriptedHost host_;
};

// cmt's grain scatter at the granulator's defaults (50 grains a second of 20 ms, no scatter), or at its
// own (10 grains a second of 200 ms scattered over 2.5 s, about two at once).
std::unique_ptr<vk::bench::LadspaPeer> GrainScatter(bool own_defaults = false) {
  std::string error;
  auto peer = vk::bench::LadspaPeer::Load("cmt.so", kPeer, kRate, kBlock, error);
  if (peer == nullptr) return nullptr;
  peer->SetControl("Density (Grains/s)", own_defaults ? 10.0f : 50.0f);
  peer->SetControl("Scatter (s)", own_defaults ? 2.5f : 0.0f);
  peer->SetControl("Grain Length (s)", own_defaults ? 0.2f : 0.02f);
  peer->SetControl("Grain Attack (s)", own_defaults ? 0.05f : 0.01f);
  for (int32_t i = 0; i < kBlock; ++i) peer->AudioIn(0)[i] = SawAt(i);
  return peer;
}

template <class Body>
void Timed(benchmark::State& state, Body block) {
  for (int i = 0; i < 64; ++i) block();  // past the first grains and into the ring
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) block();
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  state.counters["ns/sample"] = elapsed.count() / static_cast<double>(state.iterations() * kBlock);
}

void BM_Granulator(benchmark::State& state, const Setting& setting) {
  Granulator granulator(setting);
  Timed(state, [&] { granulator.Block(); });
  benchmark::DoNotOptimize(granulator.Out()[0]);
}

void BM_GrainScatter(benchmark::State& state, bool own_defaults) {
  auto peer = GrainScatter(own_defaults);
  if (peer == nullptr) {
    state.SkipWithError("cmt.so (Debian package cmt) is not installed");
    return;
  }
  Timed(state, [&] { peer->Run(kBlock); });
  benchmark::DoNotOptimize(peer->AudioOut(0)[0]);
}

// The console table, then each granulator setting's median against the grain scatter's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const auto counter = run.counters.find("ns/sample");
      if (counter != run.counters.end()) medians_[run.run_name.function_name] = counter->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto peer = medians_.find(std::string("GrainScatter/") + kPeer);
    for (const auto& [name, ns] : medians_) {
      if (peer == medians_.end() || name.rfind("GrainScatter/", 0) == 0) continue;
      std::printf("%-40s %6.2f ns/sample, %.2f x the grain scatter's %.2f\n", name.c_str(), ns,
                  ns / peer->second, peer->second);
    }
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    const int blocks = std::atoi(argv[3]);
    if (std::string(argv[2]) == kPeer || std::string(argv[2]) == kPeerDefaults) {
      auto peer = GrainScatter(std::string(argv[2]) == kPeerDefaults);
      if (peer == nullptr) return 1;
      for (int i = 0; i < blocks; ++i) peer->Run(kBlock);
      return 0;
    }
    for (const Setting& setting : kSettings) {
      if (setting.name != std::string(argv[2])) continue;
      Granulator granulator(setting);
      for (int i = 0; i < blocks; ++i) granulator.Block();
      return 0;
    }
    return 1;
  }
  auto min = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  auto max = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  auto configure = [&](benchmark::internal::Benchmark* b) {
    b->Repetitions(7)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", min)
        ->ComputeStatistics("max", max);
  };
  configure(
      benchmark::RegisterBenchmark((std::string("GrainScatter/") + kPeer).c_str(), BM_GrainScatter, false));
  configure(benchmark::RegisterBenchmark((std::string("GrainScatter/") + kPeerDefaults).c_str(),
                                         BM_GrainScatter, true));
  for (const Setting& setting : kSettings) {
    configure(benchmark::RegisterBenchmark((std::string("TQ_Granulator/") + setting.name).c_str(),
                                           BM_Granulator, setting));
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
