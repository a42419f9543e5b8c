// TQ_Granulator's cost per sample at block size 1024 on a saw: with the defaults, with a ten-second
// buffer (the cost must not grow with the buffer), pitched, with variations, and with an LFO streaming
// into "Grain Rate (ms)" or, in Variable mode, "Pitch"; beside Debian's cmt grain scatter run through
// LADSPA in the same process. ns/sample is the median, min and max of the repetitions.
// `granulator_bench --list | --count NAME CALLS | --table ...` (bench/support/per_sample.h) makes the
// table scripts/bench.sh prints (each setting beside the grain scatter at the granulator's defaults;
// GrainScatter/grain_scatter_defaults is the peer at its own); without those it runs the same subjects
// as Google Benchmark cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/ladspa_peer.h"
#include "bench/support/per_sample.h"
#include "tests/support/module_rig.h"

namespace {

using vk::test::ModuleRig;
constexpr int32_t kBlock = 1024;
constexpr float kRate = 44100.0f;
constexpr char kPeer[] = "grain_scatter";
constexpr char kPeerDefaults[] = "grain_scatter_defaults";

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
std::unique_ptr<ModuleRig> Opened(const Setting& s) {
  auto rig = std::make_unique<ModuleRig>("TQ_Granulator", kRate, kBlock);
  rig->Set("Envelope Type", 1, vk::ST_STATIC);
  rig->Set("Gliss Allowance", 2, vk::ST_STATIC);
  rig->Set("Grain Pitch", s.grain_pitch, vk::ST_STATIC);
  rig->Set("Max Buffer (ms)", s.max_buffer_ms, vk::ST_STATIC);
  rig->Set("Grain Size (ms)", 20.0f, vk::ST_STATIC);
  rig->Set("Grain Rate (ms)", 20.0f, s.rate_streams ? vk::ST_RUN : vk::ST_STATIC);
  rig->Set("Pitch", 10.0f * s.pitch, s.pitch_streams ? vk::ST_RUN : vk::ST_STATIC);
  if (s.pitch_streams) rig->Write("Pitch", [](int64_t i) { return 0.5f + 0.05f * std::sin(i * 0.0061f); });
  if (s.rate_streams)
    rig->Write("Grain Rate (ms)", [](int64_t i) { return 2.0f + 0.5f * std::sin(i * 0.0061f); });
  if (s.variations) {
    rig->Set("Pitch Var", 1.0f, vk::ST_STATIC);
    rig->Set("Grain Size Var", 3.0f, vk::ST_STATIC);
    rig->Set("Grain Rate Var", 4.0f, vk::ST_STATIC);
  }
  rig->Write("Input", [](int64_t i) { return SawAt(static_cast<int32_t>(i)); });
  rig->SetStatus("Input", vk::ST_RUN);
  return rig;
}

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

// Past the first grains and into the ring before anything is measured.
constexpr int kSettleBlocks = 64;

std::function<void()> MakeGranulator(const Setting& setting) {
  std::shared_ptr<ModuleRig> rig = Opened(setting);
  rig->Call(kBlock, kSettleBlocks);
  return [rig] {
    rig->Call(kBlock);
    benchmark::DoNotOptimize(rig->Buffer("Output")[0]);
  };
}

std::function<void()> MakeGrainScatter(bool own_defaults) {
  std::shared_ptr<vk::bench::LadspaPeer> peer = GrainScatter(own_defaults);
  if (peer == nullptr) return nullptr;
  for (int i = 0; i < kSettleBlocks; ++i) peer->Run(kBlock);
  return [peer] {
    peer->Run(kBlock);
    benchmark::DoNotOptimize(peer->AudioOut(0)[0]);
  };
}

std::vector<vk::bench::Subject> Subjects() {
  const std::string peer = std::string("GrainScatter/") + kPeer;
  std::vector<vk::bench::Subject> subjects{
      {peer, {}, kBlock, [] { return MakeGrainScatter(false); }},
      {std::string("GrainScatter/") + kPeerDefaults, {}, kBlock, [] { return MakeGrainScatter(true); }},
  };
  for (const Setting& setting : kSettings) {
    subjects.push_back({std::string("TQ_Granulator/") + setting.name, {peer}, kBlock, [&setting] {
                          return MakeGranulator(setting);
                        }});
  }
  return subjects;
}

// The per-sample table, then each granulator setting's median against the grain scatter's.
class RatioReporter : public vk::bench::PerSampleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    PerSampleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      const auto counter = run.counters.find("ns/sample");
      if (counter != run.counters.end()) medians_[run.run_name.function_name] = counter->second.value * 1e9;
    }
  }
  void Finalize() override {
    PerSampleReporter::Finalize();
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
  static const std::vector<vk::bench::Subject> subjects = Subjects();
  const int status = vk::bench::PerSampleMain(argc, argv, subjects);
  if (status >= 0) return status;
  for (const vk::bench::Subject& subject : subjects)
    vk::bench::RegisterSubject(subject)->Repetitions(7)->ReportAggregatesOnly(true);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
