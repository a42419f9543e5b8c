// wnx_volts2hz's cost per sample against libm's exp2f over the same buffer (factor x exp2f(10 x in), the
// plain way to write the conversion), at block size 1024 with a pitch that moves every sample.
// `volts2hz_bench --list | --count NAME CALLS | --table ...` (bench/support/per_sample.h) makes the
// table scripts/bench.sh prints; without those it runs the Google Benchmark cases.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/support/per_sample.h"
#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace {

constexpr int32_t kBlock = 1024;
constexpr float kFactor = 1.375f;  // the module's factor for "Voltage for A4" at 5 V

// A pitch sweep over -5 V to +5 V, so every sample converts a different value.
std::vector<float> Pitches() {
  std::vector<float> in(kBlock);
  for (int32_t i = 0; i < kBlock; ++i) in[i] = -0.5f + static_cast<float>(i) / kBlock;
  return in;
}

struct Module {
  std::unique_ptr<vk::host::ModuleLibrary> library;
  vk::test::ScriptedHost host;
};

std::function<void()> MakeModule() {
  auto m = std::make_shared<Module>();
  std::string error;
  m->library = vk::host::ModuleLibrary::Load(vk::test::ModulePath("wnx_volts2hz"), error);
  if (m->library == nullptr) {
    std::fprintf(stderr, "%s\n", error.c_str());
    std::exit(1);
  }
  m->host.Create(m->library->MakeModule());
  m->host.Open(44100.0f, kBlock);
  m->host.DeliverStatus(0, vk::ST_RUN);
  const std::vector<float> in = Pitches();
  std::copy(in.begin(), in.end(), m->host.Buffer(0));
  return [m] { m->host.record()->process(m->host.record()->object, 0, kBlock); };
}

std::function<void()> MakeExp2f() {
  struct Buffers {
    std::vector<float> in = Pitches(), out = std::vector<float>(kBlock);
  };
  auto b = std::make_shared<Buffers>();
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

void BM_Subject(benchmark::State& state, const vk::bench::Subject& subject) {
  const std::function<void()> run = subject.make();
  for (auto _ : state) run();
  state.counters["ns/sample"] =
      benchmark::Counter(static_cast<double>(state.iterations() * subject.samples_per_call) * 1e-9,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = vk::bench::PerSampleMain(argc, argv, kSubjects);
  if (status >= 0) return status;
  for (const vk::bench::Subject& subject : kSubjects)
    benchmark::RegisterBenchmark(subject.name.c_str(), BM_Subject, subject);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
