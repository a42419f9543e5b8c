// The idle family's cost per sample at block size 1024: each auto-sleeper passing a loud signal and a
// quiet one (after it has announced the quiet), the status indicator, and as the reference measured in
// the same run, a plain copy of the channels (the pass-through's floor). `idle_bench --list | --count NAME
// CALLS | --table ...` (bench/support/per_sample.h) makes the table scripts/bench.sh prints; without
// those it runs the same subjects as Google Benchmark cases.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/per_sample.h"
#include "tests/support/module_rig.h"
#include "tests/support/signals.h"

namespace {

using vk::test::ModuleRig;
constexpr int32_t kBlock = 1024;

struct Module {
  const char* file;
  int32_t channels;  // streaming audio inputs: the first ones described
};

const Module kModules[] = {{"Plimbo Autosleeper", 1}, {"Plimbo Autosleeper Stereo", 2}, {"Plimbo Status", 1}};

// One opened instance with its inputs streaming a sine of `level` (0: silence).
std::unique_ptr<ModuleRig> Opened(const Module& module, float level) {
  auto rig = std::make_unique<ModuleRig>(module.file, 44100.0f, kBlock);
  const std::vector<std::string> inputs = rig->AudioInputs();
  for (int32_t c = 0; c < module.channels; ++c) {
    rig->Write(inputs[c], [level, c](int64_t n) { return vk::test::Sine(n + c, 351.0, level); });
    rig->SetStatus(inputs[c], vk::ST_RUN);
  }
  return rig;
}

std::function<void()> MakeModule(const Module& module, float level) {
  std::shared_ptr<ModuleRig> rig = Opened(module, level);
  rig->Call(kBlock, 16);
  return [rig] { rig->Call(kBlock); };
}

std::function<void()> MakeCopy(int32_t channels) {
  struct Buffers {
    std::vector<std::vector<float>> in, out;
  };
  auto b = std::make_shared<Buffers>();
  b->in.assign(static_cast<size_t>(channels), std::vector<float>(kBlock, 0.25f));
  b->out = b->in;
  return [b] {
    for (size_t c = 0; c < b->in.size(); ++c)
      std::memcpy(b->out[c].data(), b->in[c].data(), sizeof(float) * kBlock);
    benchmark::DoNotOptimize(b->out.data());
    benchmark::ClobberMemory();
  };
}

// Each module loud; the auto-sleepers also quiet; each beside the copy of as many channels.
std::vector<vk::bench::Subject> Subjects() {
  std::vector<vk::bench::Subject> subjects;
  for (const Module& module : kModules) {
    const std::string copy = module.channels == 2 ? "Copy/2 channels" : "Copy/1 channel";
    subjects.push_back(
        {std::string("Loud/") + module.file, {copy}, kBlock, [&module] { return MakeModule(module, 0.5f); }});
    if (module.channels == 2 || std::string(module.file) == "Plimbo Autosleeper")
      subjects.push_back({std::string("Quiet/") + module.file, {copy}, kBlock, [&module] {
                            return MakeModule(module, 0.0f);
                          }});
  }
  subjects.push_back({"Copy/1 channel", {}, kBlock, [] { return MakeCopy(1); }});
  subjects.push_back({"Copy/2 channels", {}, kBlock, [] { return MakeCopy(2); }});
  return subjects;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<vk::bench::Subject> subjects = Subjects();
  return vk::bench::SubjectsMain(argc, argv, subjects);
}
