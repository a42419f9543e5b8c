// Tessel's costs: ns per sample of each waveform family at a steady pitch and with a pitch that changes
// every sample, without and with sync, beside the Debian LADSPA oscillators users would pick instead
// (blop's band-limited sawtooth and square, blepvco's minBLEP sawtooth with sync) run in the same process;
// the table set's generation, the cache file's read, and an open once the tables exist. At start it
// prints the strongest non-harmonic component of a 5 kHz sawtooth from each oscillator.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for median, min and max.
// `oscillator_bench --list | --count NAME CALLS | --table ...` (bench/support/per_sample.h) makes the
// table scripts/bench.sh prints, each LADSPA oscillator beside the Tessel case it matches.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <ladspa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/per_sample.h"
#include "host/module_library.h"
#include "oscillator/cache_file.h"
#include "oscillator/shared_wavetables.h"
#include "tests/oscillator/spectrum.h"
#include "tests/support/module_rig.h"
#include "tests/support/scripted_host.h"

namespace {

using vk::test::ModuleRig;
constexpr int32_t kBlock = 1024;
constexpr float kRate = 44100.0f;

struct Case {
  std::string name;
  int16_t waveform;
  bool sweep;  // a pitch that changes every sample
  bool sync;
};

std::vector<Case> Cases() {
  const std::pair<const char*, int16_t> families[] = {
      {"saw", 1},       {"square", 3},       {"bipulse", 5},    {"morph", 9},       {"sine", 0},
      {"blep_saw", 14}, {"blep_square", 15}, {"bpf_noise", 12}, {"white_noise", 13}};
  std::vector<Case> cases;
  for (const auto& [name, waveform] : families) {
    for (const bool sweep : {false, true}) {
      for (const bool sync : {false, true}) {
        if (sync && waveform >= 12 && waveform <= 13) continue;  // the noise ignores sync
        cases.push_back({std::string(name) + (sweep ? "/sweep" : "/steady") + (sync ? "/sync" : ""), waveform,
                         sweep, sync});
      }
    }
  }
  return cases;
}

vk::host::ModuleLibrary& Library() {
  static const std::unique_ptr<vk::host::ModuleLibrary> library = [] {
    std::string error;
    auto loaded = vk::host::ModuleLibrary::Load(vk::test::ModulePath("TESSEL"), error);
    if (loaded == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    return loaded;
  }();
  return *library;
}

// One playing instance; its input buffers hold one block of pitch (steady or a sweep), width, and for the
// sync cases a ramp from a 110 Hz master ("Sync" at 0 V otherwise).
std::unique_ptr<ModuleRig> Opened(const Case& c) {
  auto rig = std::make_unique<ModuleRig>("TESSEL", kRate, kBlock);
  rig->Write("Pitch", [&c](int64_t i) {
    return c.sweep ? 0.45f + 1e-4f * static_cast<float>(i % 97) : 0.45f;  // about 300 Hz
  });
  rig->Write("Pulse Width", [](int64_t) { return 0.3f; });
  rig->Write("Sync", [&c](int64_t i) {
    return c.sync ? static_cast<float>(std::fmod(i * 110.0 / kRate, 1.0)) : 0.0f;
  });
  rig->Set("Waveform", c.waveform, vk::ST_STATIC);
  rig->SetStatus("Sync", c.sync ? vk::ST_RUN : vk::ST_STATIC);
  rig->Set("Active", 1.0f, vk::ST_STATIC);
  return rig;
}

std::function<void()> MakeTessel(const Case& c) {
  std::shared_ptr<ModuleRig> rig = Opened(c);
  rig->Call(kBlock, 8);
  return [rig] { rig->Call(kBlock); };
}

// ---------------------------------------------------------------------------------------------------------
// The LADSPA references.
// ---------------------------------------------------------------------------------------------------------

struct Reference {
  const char* name;
  const char* file;
  const char* label;
  bool sweep;
  bool sync = false;      // "Sync In" fed a 110 Hz master
  const char* matches{};  // the Tessel case doing the same work
};
const Reference kReferences[] = {
    {"blop_saw/steady", "sawtooth_1641.so", "sawtooth_fc_oa", false, false, "saw/steady"},
    {"blop_saw/sweep", "sawtooth_1641.so", "sawtooth_fa_oa", true, false, "saw/sweep"},
    {"blop_square/steady", "square_1643.so", "square_fc_oa", false, false, "square/steady"},
    {"blepvco_saw/steady", "blepvco.so", "Sync-Saw-VCO", false, false, "blep_saw/steady"},
    {"blepvco_saw/steady/sync", "blepvco.so", "Sync-Saw-VCO", false, true, "blep_saw/steady/sync"},
    {"blepvco_saw/sweep/sync", "blepvco.so", "Sync-Saw-VCO", true, true, "blep_saw/sweep/sync"},
};

class Ladspa {
 public:
  Ladspa(const Reference& r, float hz) {
    const std::string path = std::string("/usr/lib/ladspa/") + r.file;
    handle_ = dlopen(path.c_str(), RTLD_NOW);
    if (handle_ == nullptr) return;
    const auto descriptors =
        reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(handle_, "ladspa_descriptor"));
    for (unsigned long i = 0; descriptors != nullptr && (d_ = descriptors(i)) != nullptr; ++i) {
      if (std::strcmp(d_->Label, r.label) == 0) break;
    }
    if (d_ == nullptr) return;
    instance_ = d_->instantiate(d_, static_cast<unsigned long>(kRate));
    buffers_.assign(d_->PortCount, std::vector<LADSPA_Data>(kBlock, 0.0f));
    const bool blepvco = std::strcmp(r.file, "blepvco.so") == 0;
    // blepvco: "Frequency" in octaves from middle C (261.63 Hz); blop: hertz.
    const float frequency = blepvco ? static_cast<float>(std::log2(hz / 261.6256)) : hz;
    for (unsigned long p = 0; p < d_->PortCount; ++p) {
      const std::string port = d_->PortNames[p];
      auto& buffer = buffers_[p];
      if (port == "Frequency") {
        for (int32_t i = 0; i < kBlock; ++i)
          buffer[i] = r.sweep ? frequency * (1.0f + 1e-4f * static_cast<float>(i % 97)) : frequency;
      } else if (port == "Sync In" && r.sync) {
        // A pulse at each wrap of a 110 Hz master holding the part of the sample after the wrap, as
        // blepvco's own "Sync Out" gives it; 0 elsewhere.
        const double step = 110.0 / kRate;
        for (int32_t i = 1; i < kBlock; ++i) {
          const double phase = std::fmod(i * step, 1.0);
          buffer[i] = phase < step ? static_cast<float>(phase / step) : 0.0f;
        }
      } else if (port == "LP filter") {
        buffer[0] = 0.5f;
      } else if (port == "Exp FM gain" || port == "Lin FM gain" || port == "Octave" || port == "Tune") {
        buffer[0] = 0.0f;
      }
      if (port == "Output") output_ = buffer.data();
      d_->connect_port(instance_, p, buffer.data());
    }
    if (d_->activate != nullptr) d_->activate(instance_);
  }
  ~Ladspa() {
    if (instance_ != nullptr) d_->cleanup(instance_);
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool ok() const { return instance_ != nullptr; }
  void Block() { d_->run(instance_, kBlock); }
  const float* Output() const { return output_; }

 private:
  void* handle_ = nullptr;
  const LADSPA_Descriptor* d_ = nullptr;
  LADSPA_Handle instance_ = nullptr;
  std::vector<std::vector<LADSPA_Data>> buffers_;
  float* output_ = nullptr;
};

std::function<void()> MakeReference(const Reference& r) {
  auto plugin = std::make_shared<Ladspa>(r, 300.0f);
  if (!plugin->ok()) return nullptr;
  for (int i = 0; i < 8; ++i) plugin->Block();
  return [plugin] { plugin->Block(); };
}

// Tessel's cases, each beside the LADSPA oscillator that does the same work, and those oscillators.
std::vector<vk::bench::Subject> Subjects() {
  std::vector<vk::bench::Subject> subjects;
  for (const Case& c : Cases()) {
    std::vector<std::string> references;
    for (const Reference& r : kReferences)
      if (c.name == r.matches) references.push_back(std::string("LADSPA/") + r.name);
    subjects.push_back({"Tessel/" + c.name, references, kBlock, [c] { return MakeTessel(c); }});
  }
  for (const Reference& r : kReferences)
    subjects.push_back({std::string("LADSPA/") + r.name, {}, kBlock, [&r] { return MakeReference(r); }});
  return subjects;
}

// ---------------------------------------------------------------------------------------------------------
// Tables and opens.
// ---------------------------------------------------------------------------------------------------------

void BM_GenerateTables(benchmark::State& state) {
  auto set = std::make_unique<vk::osc::WavetableSet>();
  for (auto _ : state) {
    vk::osc::GenerateWavetables(*set);
    vk::osc::BuildDerivedTables(*set);
    benchmark::DoNotOptimize(set->saw.data());
  }
}

void BM_ReadCacheFile(benchmark::State& state) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "oscillator-bench-TESSEL.dat";
  vk::osc::WriteCacheFile(file.string(), *vk::osc::AcquireWavetables({}));
  auto set = std::make_unique<vk::osc::WavetableSet>();
  for (auto _ : state) benchmark::DoNotOptimize(vk::osc::ReadCacheFile(file.string(), *set));
  std::filesystem::remove(file);
}

// Create, open and close one instance once the process has its tables (on the scripted host beneath
// the rig, so that only the object's own work is timed, not the library's loading).
void BM_OpenWithTablesMade(benchmark::State& state) {
  vk::host::ModuleLibrary& library = Library();  // loaded for the whole run, and with it the tables
  { const auto first = Opened(Cases().front()); }
  for (auto _ : state) {
    vk::test::ScriptedHost host;
    host.Create(library.MakeModule());
    host.Open(kRate, kBlock);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Aliasing of a 5 kHz sawtooth.
// ---------------------------------------------------------------------------------------------------------

std::vector<float> Collect(const std::function<const float*()>& block, int32_t samples) {
  std::vector<float> out;
  for (int32_t i = 0; i < 8; ++i) block();
  while (static_cast<int32_t>(out.size()) < samples) {
    const float* o = block();
    out.insert(out.end(), o, o + kBlock);
  }
  return out;
}

// The fundamental's frequency from the spectrum's peak (parabolic on the log power), for oscillators
// whose tuning is not exact.
double MeasuredHz(const std::vector<float>& signal, double near) {
  int32_t size = 0;
  const auto power = vk::test::PowerSpectrum(signal, size);
  const double bin = kRate / size;
  auto k = static_cast<size_t>(std::lround(near / bin));
  for (size_t j = k - 40; j <= k + 40; ++j) {
    if (power[j] > power[k]) k = j;
  }
  const double a = std::log(power[k - 1]), b = std::log(power[k]), c = std::log(power[k + 1]);
  return (static_cast<double>(k) + 0.5 * (a - c) / (a - 2.0 * b + c)) * bin;
}

void PrintAliasing() {
  constexpr int32_t kSamples = 65536;
  for (const int16_t waveform : {int16_t{1}, int16_t{14}}) {
    ModuleRig rig("TESSEL", kRate, kBlock);
    std::fill_n(rig.Buffer("Pitch"), kBlock, 0.5f);  // 1 V/kHz: 5 kHz
    rig.host().SetInt(rig.Pin("Freq Scale"), 1);
    rig.Set("Waveform", waveform, vk::ST_STATIC);
    rig.Set("Active", 1.0f, vk::ST_STATIC);
    const auto out = Collect(
        [&] {
          rig.Call(kBlock);
          return rig.Buffer("Output");
        },
        kSamples);
    std::printf("aliasing, 5 kHz sawtooth: Tessel %-12s %6.1f dB\n",
                waveform == 1 ? "Sawtooth" : "Saw minBLEP", vk::test::WorstNonHarmonicDb(out, 5000.0, kRate));
  }
  for (const Reference& r : {kReferences[0], kReferences[3]}) {
    Ladspa plugin(r, 5000.0f);
    if (!plugin.ok()) continue;
    const auto out = Collect(
        [&] {
          plugin.Block();
          return plugin.Output();
        },
        kSamples);
    const double hz = MeasuredHz(out, 5000.0);
    std::printf("aliasing, 5 kHz sawtooth: %-19s %6.1f dB (at %.2f Hz)\n", r.name,
                vk::test::WorstNonHarmonicDb(out, hz, kRate), hz);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Library();  // held loaded for the whole run: the instances then share one set of tables
  static const std::vector<vk::bench::Subject> subjects = Subjects();
  return vk::bench::SubjectsMain(argc, argv, subjects, nullptr, [] {
    PrintAliasing();
    std::vector<benchmark::internal::Benchmark*> all;
    all.push_back(
        benchmark::RegisterBenchmark("GenerateTables", BM_GenerateTables)->Unit(benchmark::kMillisecond));
    all.push_back(
        benchmark::RegisterBenchmark("ReadCacheFile", BM_ReadCacheFile)->Unit(benchmark::kMillisecond));
    all.push_back(benchmark::RegisterBenchmark("OpenWithTablesMade", BM_OpenWithTablesMade)
                      ->Unit(benchmark::kMicrosecond));
    // With --benchmark_repetitions=N: the minimum and maximum beside the median.
    for (auto* b : all) vk::bench::WithSpread(b);
  });
}
