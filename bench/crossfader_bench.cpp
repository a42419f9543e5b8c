// The crossfaders' cost per sample at block size 1024: each module through its process routine (the
// path the processor picks), and the blend kernel on each path, the scalar form being the reference the
// vector paths are held against in the same run. `crossfader_bench --list | --count NAME CALLS |
// --table ...` (bench/support/per_sample.h) makes the table scripts/bench.sh prints; without those it
// runs the same subjects as Google Benchmark cases.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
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
[[gnu::noinline]] void Blend(Signals& s, bool stereo) {
  if (stereo) {
    vk::xfade::BlendStereoOn<kPath>(s.Inputs(), s.PanInputs(), s.left.data(), s.right.data(), kBlock);
  } else {
    vk::xfade::BlendMonoOn<kPath>(s.Inputs(), s.left.data(), kBlock);
  }
}

void RunPath(Path path, Signals& s, bool stereo) {
  switch (path) {
    case Path::kScalar:
      return Blend<Path::kScalar>(s, stereo);
    case Path::kSse2:
      return Blend<Path::kSse2>(s, stereo);
    case Path::kAvx:
      return Blend<Path::kAvx>(s, stereo);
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

std::function<void()> MakeModule(const char* file) {
  std::shared_ptr<vk::test::ModuleRig> rig = Opened(file);
  rig->Call(kBlock, 16);
  return [rig] { rig->Call(kBlock); };
}

// The kernel on one path; null when the processor lacks it.
std::function<void()> MakeKernel(Path path, bool stereo) {
  if (path == Path::kAvx && !vk::cpu::HasAvx()) return nullptr;
  auto signals = std::make_shared<Signals>();
  return [signals, path, stereo] {
    RunPath(path, *signals, stereo);
    benchmark::DoNotOptimize(signals->left.data());
    benchmark::DoNotOptimize(signals->right.data());
    benchmark::ClobberMemory();
  };
}

// Each module beside the scalar kernel of its kind, and each kernel path beside the scalar one.
std::vector<vk::bench::Subject> Subjects() {
  std::vector<vk::bench::Subject> subjects{
      {"Module/Quadmix", {"Kernel/stereo/scalar"}, kBlock, [] { return MakeModule("Quadmix"); }},
      {"Module/QuadmixMono", {"Kernel/mono/scalar"}, kBlock, [] { return MakeModule("QuadmixMono"); }},
  };
  const std::pair<const char*, Path> paths[] = {
      {"scalar", Path::kScalar}, {"sse2", Path::kSse2}, {"avx", Path::kAvx}};
  for (const bool stereo : {true, false}) {
    const std::string kind = std::string("Kernel/") + (stereo ? "stereo/" : "mono/");
    for (const auto& entry : paths) {
      const Path path = entry.second;
      const std::string name = entry.first;
      std::vector<std::string> references;
      if (path != Path::kScalar) references.push_back(kind + "scalar");
      subjects.push_back(
          {kind + name, references, kBlock, [path, stereo] { return MakeKernel(path, stereo); }});
    }
  }
  return subjects;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<vk::bench::Subject> subjects = Subjects();
  return vk::bench::SubjectsMain(argc, argv, subjects, [](const vk::bench::Subject& subject) {
    return !subject.name.ends_with("/avx") || vk::cpu::HasAvx();
  });
}
