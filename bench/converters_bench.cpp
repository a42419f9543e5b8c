// The converters' cost per sample: wnx_volts2hz against libm's exp2f over the same buffer
// (factor x exp2f(10 x in), the plain way to write the conversion), at block size 1024 with a pitch that
// moves every sample. `converters_bench --list | --count NAME CALLS | --table ...`
// (bench/support/per_sample.h) makes the table scripts/bench.sh prints; without those it runs the
// Google Benchmark cases.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "bench/support/per_sample.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr float kFactor = 1.375f;  // the module's factor for "Voltage for A4" at 5 V

// A pitch sweep over -5 V to +5 V, so every sample converts a different value.
float PitchAt(int64_t i) { return -0.5f + static_cast<float>(i % kBlock) / kBlock; }

std::function<void()> MakeModule() {
  std::shared_ptr<vk::test::ModuleRig> rig =
      std::make_shared<vk::test::ModuleRig>("wnx_volts2hz", 44100.0f, kBlock);
  rig->Write("Volts", PitchAt);
  rig->SetStatus("Volts", vk::ST_RUN);
  return [rig] { rig->Call(kBlock); };
}

std::function<void()> MakeExp2f() {
  struct Buffers {
    std::vector<float> in = std::vector<float>(kBlock), out = std::vector<float>(kBlock);
  };
  auto b = std::make_shared<Buffers>();
  for (int32_t i = 0; i < kBlock; ++i) b->in[i] = PitchAt(i);
  return [b] {
    const float* in = b->in.data();
    float* out = b->out.data();
    for (int32_t i = 0; i < kBlock; ++i) out[i] = kFactor * exp2f(10.0f * in[i]);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  };
}

const std::vector<vk::bench::Subject> kSubjects{
    {"wnx_volts2hz", {"libm exp2f"}, kBlock, MakeModule},
    {"libm exp2f", {}, kBlock, MakeExp2f},
};

}  // namespace

int main(int argc, char** argv) { return vk::bench::SubjectsMain(argc, argv, kSubjects); }
