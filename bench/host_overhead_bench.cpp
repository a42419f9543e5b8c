// The host's own cost per module per block: a patch of 64 wnx_volts2hz instances, each fed a streaming
// source, rendered block by block, against the same modules' process calls alone and the sources'
// generation alone (the patch's signal, which stands in for upstream modules and is not host overhead).
//
// Counters: module_ns (the modules' cost per module per block), overhead_ns (host per module per block:
// whole block - modules - sources), overhead_pct (overhead over the whole block). Targets: under 1 % at
// block size 1024, under 10 % at block size 16.
// `host_overhead_bench --list | --count NAME CALLS | --table ...` (bench/support/per_sample.h) makes the
// table scripts/bench.sh prints: the whole block (engine/N) and every instance's Process call
// (modules/N) beside the modules' routines called straight from their records (routines/N, the call
// path of a plain plug-in host) at block sizes 16 and 1024, a sample there being one module's sample;
// and the sine and saw sources of the patch format beside a plain recurrence and phase accumulator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "bench/support/per_sample.h"
#include "host/engine.h"
#include "host/patch.h"
#include "host/signal_source.h"

namespace {

constexpr int kInstances = 64;

std::string PatchText() {
  std::string modules;
  std::string sources;
  for (int i = 0; i < kInstances; ++i) {
    std::string id = "v";
    id += std::to_string(i);
    modules += std::string(i ? "," : "") + R"({"id": ")" + id + R"(", "module": "wnx_volts2hz"})";
    sources += std::string(i ? "," : "") + R"({"to": ")" + id + R"(:Volts", "signal": "dc", "level": 0.5})";
  }
  return R"({"frames": 1000000000, "modules": [)" + modules + R"(], "sources": [)" + sources + "]}";
}

// Seconds per repetition of `body`, timed over enough repetitions to make the clock's cost vanish.
template <class F>
double SecondsPer(F&& body, int repetitions) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repetitions; ++i) body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / repetitions;
}

void BM_HostOverhead(benchmark::State& state) {
  const auto block = static_cast<int32_t>(state.range(0));
  const vk::host::Patch patch = vk::host::ParsePatch(PatchText(), "bench.json");
  vk::host::Engine engine(patch,
                          vk::host::EngineSettings{44100.0, block, 1000000000, VK_MODULE_DIR, nullptr});
  engine.Build();
  engine.RunBlock(block);  // delivers the opening events

  std::vector<std::unique_ptr<vk::host::SignalSource>> sources;
  std::vector<float> scratch(static_cast<size_t>(block));
  vk::host::WavFiles wav_files;
  for (const vk::host::PatchSource& source : patch.sources) {
    sources.push_back(vk::host::MakeSource(source, 44100.0, 1000000000, "bench.json", wav_files));
  }
  // The three are timed in alternating rounds and each keeps its fastest round, so that a busy machine
  // slowing one round does not show up as host overhead.
  const int repetitions = 200000 / block + 20;
  double modules = 1e9;
  double generation = 1e9;
  double whole = 1e9;
  for (int round = 0; round < 7; ++round) {
    modules = std::min(modules, SecondsPer(
                                    [&] {
                                      for (vk::host::Instance* instance : engine.Order())
                                        instance->Process(0, block);
                                    },
                                    repetitions));
    generation = std::min(generation, SecondsPer(
                                          [&] {
                                            for (auto& source : sources)
                                              source->AddTo(scratch.data(), block, 0);
                                            benchmark::DoNotOptimize(scratch.data());
                                          },
                                          repetitions));
    whole = std::min(whole, SecondsPer([&] { engine.RunBlock(block); }, repetitions));
  }
  for (auto _ : state) engine.RunBlock(block);
  if (engine.BlockStart() > 1000000000 - 65536) state.SkipWithError("the clock ran out");
  const double overhead = std::max(0.0, whole - modules - generation);
  state.counters["module_ns"] = modules / kInstances * 1e9;
  state.counters["overhead_ns"] = overhead / kInstances * 1e9;
  state.counters["overhead_pct"] = 100.0 * overhead / whole;
}
BENCHMARK(BM_HostOverhead)->Arg(16)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

// What each call does with the patch: render one block through the engine, call every instance's
// Process (the host's checks of the routine and its audio path marks included), or call every module's
// process routine straight from its record, as a plain plug-in host calls its plug-ins' run routines.
enum class Calls { kEngine, kInstances, kRoutines };

// The patch built and its opening events delivered; each call renders one block as `calls` says.
std::function<void()> MakePatch(int32_t block, Calls calls) {
  struct Rendered {
    vk::host::Patch patch;
    vk::host::Engine engine;
    explicit Rendered(int32_t block)
        : patch(vk::host::ParsePatch(PatchText(), "bench.json")),
          engine(patch, vk::host::EngineSettings{44100.0, block, 1000000000, VK_MODULE_DIR, nullptr}) {}
  };
  auto r = std::make_shared<Rendered>(block);
  r->engine.Build();
  r->engine.RunBlock(block);
  if (calls == Calls::kInstances) {
    return [r, block] {
      for (vk::host::Instance* instance : r->engine.Order()) instance->Process(0, block);
    };
  }
  if (calls == Calls::kRoutines) {
    auto records = std::make_shared<std::vector<const vk::DspEntryRecord*>>();
    for (vk::host::Instance* instance : r->engine.Order()) records->push_back(instance->DspRecord());
    return [r, records, block] {
      for (const vk::DspEntryRecord* record : *records) record->process(record->object, 0, block);
    };
  }
  return [r, block] { r->engine.RunBlock(block); };
}

// One generated source of the patch format adding `block` samples a call to a buffer, or the plain
// oscillators it is measured beside: a two-term recurrence for the sine (y[n] = 2 cos w y[n-1] - y[n-2],
// double), a float phase accumulator for the saw.
std::function<void()> MakeSource(vk::host::Signal signal, int32_t block) {
  vk::host::PatchSource source;
  source.signal = signal;
  source.hz = 441.0;
  source.level = 0.5;
  vk::host::WavFiles wavs;  // a signal source reads none
  std::shared_ptr<vk::host::SignalSource> s =
      vk::host::MakeSource(source, 44100.0, 1000000000, "bench.json", wavs);
  auto out = std::make_shared<std::vector<float>>(static_cast<size_t>(block));
  return [s, out, block] {
    s->AddTo(out->data(), block, 0);
    benchmark::DoNotOptimize(out->data());
  };
}

std::function<void()> MakePlainOscillator(bool sine, int32_t block) {
  struct State {
    std::vector<float> out;
    double k = 2.0 * std::cos(2.0 * 3.141592653589793 * 0.01), y1 = 0.0,
           y2 = -std::sin(2.0 * 3.141592653589793 * 0.01);
    float phase = 0.0f;
  };
  auto st = std::make_shared<State>();
  st->out.assign(static_cast<size_t>(block), 0.0f);
  if (sine) {
    return [st, block] {
      double y1 = st->y1, y2 = st->y2;
      for (int32_t i = 0; i < block; ++i) {
        const double y = st->k * y1 - y2;
        y2 = y1;
        y1 = y;
        st->out[static_cast<size_t>(i)] += static_cast<float>(0.5 * y);
      }
      st->y1 = y1;
      st->y2 = y2;
      benchmark::DoNotOptimize(st->out.data());
    };
  }
  return [st, block] {
    float phase = st->phase;
    for (int32_t i = 0; i < block; ++i) {
      st->out[static_cast<size_t>(i)] += 0.5f * (2.0f * phase - 1.0f);
      phase += 0.01f;
      if (phase >= 1.0f) phase -= 1.0f;
    }
    st->phase = phase;
    benchmark::DoNotOptimize(st->out.data());
  };
}

std::vector<vk::bench::Subject> Subjects() {
  std::vector<vk::bench::Subject> subjects;
  for (const int32_t block : {16, 1024}) {
    const std::string size = std::to_string(block);
    subjects.push_back({"source sine/" + size, {"recurrence sine/" + size}, block, [block] {
                          return MakeSource(vk::host::Signal::kSine, block);
                        }});
    subjects.push_back(
        {"recurrence sine/" + size, {}, block, [block] { return MakePlainOscillator(true, block); }});
    subjects.push_back({"source saw/" + size, {"accumulator saw/" + size}, block, [block] {
                          return MakeSource(vk::host::Signal::kSaw, block);
                        }});
    subjects.push_back(
        {"accumulator saw/" + size, {}, block, [block] { return MakePlainOscillator(false, block); }});
  }
  for (const int32_t block : {16, 1024}) {
    const std::string size = std::to_string(block);
    subjects.push_back({"engine/" + size, {"routines/" + size}, int64_t{block} * kInstances, [block] {
                          return MakePatch(block, Calls::kEngine);
                        }});
    subjects.push_back({"modules/" + size, {"routines/" + size}, int64_t{block} * kInstances, [block] {
                          return MakePatch(block, Calls::kInstances);
                        }});
    subjects.push_back({"routines/" + size, {}, int64_t{block} * kInstances, [block] {
                          return MakePatch(block, Calls::kRoutines);
                        }});
  }
  return subjects;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<vk::bench::Subject> subjects = Subjects();
  // The subjects are the per-sample table's alone; the timed case is BM_HostOverhead.
  return vk::bench::SubjectsMain(argc, argv, subjects, [](const vk::bench::Subject&) { return false; });
}
