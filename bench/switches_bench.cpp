// The switch cell's cost per sample at block size 1024 with a streaming input: one output switched on
// (mask 1) and all four (mask 15), beside the floor measured in the same run, plain copies of one and of
// four channels. `switches_bench --list | --count NAME CALLS | --table ...` (bench/support/per_sample.h)
// makes the table scripts/bench.sh prints; without those it runs the same subjects as Google Benchmark
// cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/per_sample.h"
#include "tests/support/module_rig.h"

namespace {

constexpr int32_t kFrames = 1024;
constexpr int32_t kMaskPin = 0, kInputPin = 1;

// An opened cell routing a streaming input by `mask` (its DSP pins by number: the mask arrives through
// the GUI link pin, 0).
std::unique_ptr<vk::test::ModuleRig> Cell(int32_t mask) {
  auto rig = std::make_unique<vk::test::ModuleRig>("wnx_simatrix", 44100.0f, kFrames);
  vk::test::ScriptedHost& host = rig->host();
  float* in = host.Buffer(kInputPin);
  for (int32_t i = 0; i < kFrames; ++i) in[i] = static_cast<float>(i % 97) * 0.01f - 0.48f;
  host.DeliverStatus(kInputPin, vk::ST_RUN);
  host.SetInt(kMaskPin, mask);
  host.DeliverStatus(kMaskPin, vk::ST_CHANGED);
  return rig;
}

std::function<void()> MakeCell(int32_t mask) {
  std::shared_ptr<vk::test::ModuleRig> cell = Cell(mask);
  cell->Call(kFrames);
  return [cell] { cell->Call(kFrames); };
}

std::function<void()> MakePlainCopy(int32_t outputs) {
  struct Buffers {
    std::vector<float> in;
    std::vector<std::vector<float>> out;
  };
  auto b = std::make_shared<Buffers>(
      Buffers{std::vector<float>(kFrames, 0.125f),
              std::vector<std::vector<float>>(static_cast<size_t>(outputs), std::vector<float>(kFrames))});
  return [b] {
    for (auto& o : b->out) std::memcpy(o.data(), b->in.data(), sizeof(float) * kFrames);
    benchmark::DoNotOptimize(b->out.data());
    benchmark::ClobberMemory();
  };
}

const std::vector<vk::bench::Subject> kSubjects{
    {"wnx_simatrix/mask 1", {"memcpy/1 output"}, kFrames, [] { return MakeCell(1); }},
    {"wnx_simatrix/mask 15", {"memcpy/4 outputs"}, kFrames, [] { return MakeCell(15); }},
    {"memcpy/1 output", {}, kFrames, [] { return MakePlainCopy(1); }},
    {"memcpy/4 outputs", {}, kFrames, [] { return MakePlainCopy(4); }},
};

}  // namespace

int main(int argc, char** argv) { return vk::bench::SubjectsMain(argc, argv, kSubjects); }
