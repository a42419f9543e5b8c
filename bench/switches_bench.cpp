// The switch cell's cost per sample at block size 1024 with a streaming input: one output switched on
// (mask 1) and all four (mask 15), beside the floor measured in the same run, plain copies of one and of
// four channels.
//   switches_bench --count wnx_simatrix BLOCKS   processes BLOCKS blocks with mask 15, for callgrind
//                                                with --toggle-collect='*ProcessThunk*'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

void BM_Cell(benchmark::State& state, int32_t mask) {
  const auto cell = Cell(mask);
  cell->Call(kFrames);
  for (auto _ : state) cell->Call(kFrames);
  vk::bench::CountSamples(state, state.iterations() * kFrames);
}

void BM_PlainCopy(benchmark::State& state, int32_t outputs) {
  const std::vector<float> in(kFrames, 0.125f);
  std::vector<std::vector<float>> out(static_cast<size_t>(outputs), std::vector<float>(kFrames));
  for (auto _ : state) {
    for (auto& o : out) std::memcpy(o.data(), in.data(), sizeof(float) * kFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  vk::bench::CountSamples(state, state.iterations() * kFrames);
}

void Register(const char* name, void (*fn)(benchmark::State&, int32_t), int32_t arg) {
  vk::bench::WithSpread(benchmark::RegisterBenchmark(name, fn, arg));
}

}  // namespace

int main(int argc, char** argv) {
  const auto counted = vk::bench::CountOnly(argc, argv, [](const std::string& name, int blocks) {
    if (name == "wnx_simatrix") Cell(15)->Call(kFrames, blocks);
    return name == "wnx_simatrix";
  });
  if (counted) return *counted;
  Register("wnx_simatrix/mask 1", BM_Cell, 1);
  Register("wnx_simatrix/mask 15", BM_Cell, 15);
  Register("memcpy/1 output", BM_PlainCopy, 1);
  Register("memcpy/4 outputs", BM_PlainCopy, 4);
  return vk::bench::RunBenchmarks(argc, argv);
}
