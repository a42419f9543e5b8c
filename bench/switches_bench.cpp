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

#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace {

constexpr int32_t kFrames = 1024;
constexpr int32_t kMaskPin = 0, kInputPin = 1;

// An opened cell routing a streaming input by `mask`.
class Cell {
 public:
  explicit Cell(int32_t mask) {
    std::string error;
    library_ = vk::host::ModuleLibrary::Load(vk::test::ModulePath("wnx_simatrix"), error);
    if (library_ == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    host_.Create(library_->MakeModule());
    host_.Open(44100.0f, kFrames);
    float* in = host_.Buffer(kInputPin);
    for (int32_t i = 0; i < kFrames; ++i) in[i] = static_cast<float>(i % 97) * 0.01f - 0.48f;
    host_.DeliverStatus(kInputPin, vk::ST_RUN);
    host_.SetInt(kMaskPin, mask);
    host_.DeliverStatus(kMaskPin, vk::ST_CHANGED);
  }
  void Run() {
    host_.record()->process(host_.record()->object, 0, kFrames);
    host_.clock += kFrames;
    if (host_.requests.size() > 1024) host_.requests.clear();
  }

 private:
  std::unique_ptr<vk::host::ModuleLibrary> library_;
  vk::test::ScriptedHost host_;
};

void NsPerSample(benchmark::State& state) {
  state.counters["ns/sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kFrames * 1e-9,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Cell(benchmark::State& state, int32_t mask) {
  Cell cell(mask);
  cell.Run();
  for (auto _ : state) cell.Run();
  NsPerSample(state);
}

void BM_PlainCopy(benchmark::State& state, int32_t outputs) {
  const std::vector<float> in(kFrames, 0.125f);
  std::vector<std::vector<float>> out(static_cast<size_t>(outputs), std::vector<float>(kFrames));
  for (auto _ : state) {
    for (auto& o : out) std::memcpy(o.data(), in.data(), sizeof(float) * kFrames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  NsPerSample(state);
}

double Least(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Most(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

void Register(const char* name, void (*fn)(benchmark::State&, int32_t), int32_t arg) {
  benchmark::RegisterBenchmark(name, fn, arg)
      ->ComputeStatistics("min", Least)
      ->ComputeStatistics("max", Most);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--count") == 0) {
    if (std::string(argv[2]) != "wnx_simatrix") return 1;
    Cell cell(15);
    for (int i = std::atoi(argv[3]); i > 0; --i) cell.Run();
    return 0;
  }
  Register("wnx_simatrix/mask 1", BM_Cell, 1);
  Register("wnx_simatrix/mask 15", BM_Cell, 15);
  Register("memcpy/1 output", BM_PlainCopy, 1);
  Register("memcpy/4 outputs", BM_PlainCopy, 4);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
