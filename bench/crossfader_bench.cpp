// The crossfaders' cost per sample at block size 1024: each module through its process routine (the
// path the processor picks), and the blend kernel on each path, the scalar form being the reference the
// vector paths are held against in the same run.
//   crossfader_bench --count Quadmix|QuadmixMono BLOCKS       only processes, for callgrind with
//                                                            --toggle-collect='*ProcessThunk*'
//   crossfader_bench --count stereo|mono-scalar|sse2|avx BLOCKS  the kernel alone, for
//                                                            --toggle-collect='*CountedBlend*'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/per_sample.h"
#include "crossfader/blend_paths.h"
#include "framework/cpu_features.h"
#include "tests/support/module_rig.h"

namespace {

using vk::xfade::Path;
constexpr int32_t kBlock = 1024;

// Ten input buffers (corners, fades, pans) of moving values and two outputs.
struct Signals {
  std::array<std::vector<float>, 10> in;
  std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
  Signals() {
    uint32_t seed = 1;
    for (auto& buffer : in) {
      buffer.resize(kBlock);
      for (float& v : buffer) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
      }
    }
  }
  vk::xfade::XyInputs Inputs() const {
    return {in[0].data(), in[1].data(), in[2].data(), in[3].data(), in[4].data(), in[5].data()};
  }
  vk::xfade::Pans PanInputs() const { return {in[6].data(), in[7].data(), in[8].data(), in[9].data()}; }
};

template <Path kPath>
[[gnu::noinline]] void CountedBlend(Signals& s, bool stereo) {
  if (stereo) {
    vk::xfade::BlendStereoOn<kPath>(s.Inputs(), s.PanInputs(), s.left.data(), s.right.data(), kBlock);
  } else {
    vk::xfade::BlendMonoOn<kPath>(s.Inputs(), s.left.data(), kBlock);
  }
}

void RunPath(Path path, Signals& s, bool stereo) {
  switch (path) {
    case Path::kScalar:
      return CountedBlend<Path::kScalar>(s, stereo);
    case Path::kSse2:
      return CountedBlend<Path::kSse2>(s, stereo);
    case Path::kAvx:
      return CountedBlend<Path::kAvx>(s, stereo);
  }
}

// One opened module with moving values on every input.
std::unique_ptr<vk::test::ModuleRig> Opened(const char* file) {
  auto rig = std::make_unique<vk::test::ModuleRig>(file, 44100.0f, kBlock);
  uint32_t seed = 1;
  for (const std::string& input : rig->AudioInputs()) {
    rig->Write(input, [&seed](int64_t) {
      seed = seed * 1664525u + 1013904223u;
      return static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    });
    rig->SetStatus(input, vk::ST_RUN);
  }
  return rig;
}

void BM_Module(benchmark::State& state, const char* file) {
  auto rig = Opened(file);
  rig->Call(kBlock, 16);
  for (auto _ : state) rig->Call(kBlock);
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

void BM_Kernel(benchmark::State& state, Path path, bool stereo) {
  Signals signals;
  for (auto _ : state) {
    RunPath(path, signals, stereo);
    benchmark::DoNotOptimize(signals.left.data());
    benchmark::DoNotOptimize(signals.right.data());
    benchmark::ClobberMemory();
  }
  vk::bench::CountSamples(state, state.iterations() * kBlock);
}

}  // namespace

int main(int argc, char** argv) {
  const auto counted = vk::bench::CountOnly(argc, argv, [](const std::string& what, int blocks) {
    if (what == "Quadmix" || what == "QuadmixMono") {
      Opened(what.c_str())->Call(kBlock, blocks);
      return true;
    }
    const bool stereo = what.rfind("stereo-", 0) == 0;
    const std::string path = what.substr(what.find('-') + 1);
    if (!stereo && what.rfind("mono-", 0) != 0) return false;
    const Path chosen = path == "avx" ? Path::kAvx : path == "sse2" ? Path::kSse2 : Path::kScalar;
    Signals signals;
    for (int i = 0; i < blocks; ++i) RunPath(chosen, signals, stereo);
    return true;
  });
  if (counted) return *counted;
  for (const char* file : {"Quadmix", "QuadmixMono"}) {
    vk::bench::WithSpread(
        benchmark::RegisterBenchmark((std::string("Module/") + file).c_str(), BM_Module, file));
  }
  std::vector<std::pair<const char*, Path>> paths{{"scalar", Path::kScalar}, {"sse2", Path::kSse2}};
  if (vk::cpu::HasAvx()) paths.push_back({"avx", Path::kAvx});
  for (const bool stereo : {true, false}) {
    for (const auto& [name, path] : paths) {
      vk::bench::WithSpread(benchmark::RegisterBenchmark(
          (std::string("Kernel/") + (stereo ? "stereo/" : "mono/") + name).c_str(), BM_Kernel, path, stereo));
    }
  }
  return vk::bench::RunBenchmarks(argc, argv);
}
