// The matrix mixers' cost per frame at block size 1024, beside OpenBLAS doing the same product
// (targets = gains x sources, 16 x 16 x 1024, single-threaded): dense (all 256 connections) and sparse
// routings of 1, 16 and 64 connections, through TQ_Matrix16X16's process routine and through the SSE
// and AVX2 kernels alone. `matrix_bench --list | --count NAME CALLS | --table ...`
// (bench/support/per_sample.h) makes the table scripts/bench.sh prints (a sample there is a frame of 16
// channels); without those it runs the Google Benchmark cases, with the entry panel's. bound/dense is
// the machine's floor for the dense product: its multiply-adds alone, at the processor's fused
// multiply-add rate.
#include <benchmark/benchmark.h>
#include <cblas.h>
#include <immintrin.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/per_sample.h"
#include "framework/cpu_features.h"
#include "matrix/matrix_input_gui.h"
#include "matrix/matrix_text.h"
#include "matrix/mix_kernels.h"
#include "matrix/panel_pins.h"
#include "matrix/routing.h"
#include "tests/support/module_rig.h"

namespace {

using namespace vk::matrix;

constexpr int32_t kBlock = 1024;
constexpr int32_t kSize = 16;
// Buffers one block and 16 floats apart, as a host's separate allocations lie: exactly 4 KiB apart, all
// 16 sources would share the same few first-level cache sets.
constexpr int32_t kStride = kBlock + 16;

struct Layout {
  const char* name;
  int32_t connections;
};
const Layout kLayouts[] = {{"dense", 256}, {"sparse1", 1}, {"sparse16", 16}, {"sparse64", 64}};

// The connections of a layout: every pair, one, the diagonal, or four sources a target.
std::vector<std::array<int32_t, 2>> Pairs(int32_t connections) {
  std::vector<std::array<int32_t, 2>> pairs;
  for (int32_t t = 0; t < kSize; ++t) {
    for (int32_t s = 0; s < kSize; ++s) {
      const bool on = connections == 256 || (connections == 16 && s == t) ||
                      (connections == 1 && s + t == 0) || (connections == 64 && (s - t + kSize) % kSize < 4);
      if (on) pairs.push_back({s, t});
    }
  }
  return pairs;
}

float Gain(int32_t s, int32_t t) { return 0.01f * static_cast<float>((s * 5 + t * 3) % 37 - 18); }

std::string Text(int32_t connections) {
  const auto pairs = Pairs(connections);
  std::string text = "(16,16," + std::to_string(pairs.size()) + ")";
  for (const auto& [s, t] : pairs) {
    char item[48];
    std::snprintf(item, sizeof item, "(%d,%d,%.2f)", s, t, 100.0 * Gain(s, t));
    text += item;
  }
  return text;
}

float Noise(uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
}

// TQ_Matrix16X16 opened on the module rig, streaming sources, routed by a layout's text.
class Mixer {
 public:
  explicit Mixer(int32_t connections) : text_(Text(connections)), rig_("TQ_Matrix16X16", 44100.0f, kBlock) {
    uint32_t noise = 1;
    for (int32_t s = 0; s < kSize; ++s) {
      const std::string source = "Source " + std::to_string(s + 1);
      rig_.Write(source, [&noise](int64_t) { return Noise(noise); });
      rig_.SetStatus(source, vk::ST_RUN);
    }
    rig_.host().SetText(0, text_.c_str());  // the routing text, pin 0
    rig_.host().DeliverStatus(0, vk::ST_CHANGED);
  }
  void Block() { rig_.Call(kBlock); }

 private:
  std::string text_;
  vk::test::ModuleRig rig_;
};

// A kernel on its own, with the same routing and buffers of its own.
class Kernel {
 public:
  Kernel(int32_t connections, bool avx2) : avx2_(avx2), buffers_(2 * kSize * kStride) {
    for (const auto& [s, t] : Pairs(connections)) {
      routing_.source[routing_.count] = s;
      routing_.target[routing_.count] = t;
      routing_.gain[routing_.count++] = Gain(s, t);
    }
    BuildPlan(routing_, plan_);
    uint32_t noise = 1;
    for (float& x : buffers_) x = Noise(noise);
    for (int32_t i = 0; i < kSize; ++i) {
      in_[i] = &buffers_[static_cast<size_t>(i * kStride)];
      out_[i] = &buffers_[static_cast<size_t>((kSize + i) * kStride)];
    }
  }
  void Block() {
    if (avx2_) {
      MixAvx2(plan_.View(), MixBuffers{in_, out_}, kBlock, scratch_);
    } else {
      MixSse(plan_.View(), MixBuffers{in_, out_}, kBlock, scratch_);
    }
  }

 private:
  bool avx2_;
  Routing<kSize> routing_;
  MixPlan<kSize> plan_;
  MixScratch scratch_;
  std::vector<float> buffers_;
  const float* in_[kSize];
  float* out_[kSize];
};

// The same product as one matrix multiplication: C (16 x 1024) = A (16 x 16) x B (16 x 1024).
class Sgemm {
 public:
  Sgemm() : a_(kSize * kSize), b_(kSize * kStride), c_(kSize * kStride) {
    openblas_set_num_threads(1);
    for (int32_t t = 0; t < kSize; ++t)
      for (int32_t s = 0; s < kSize; ++s) a_[static_cast<size_t>(t * kSize + s)] = Gain(s, t);
    uint32_t noise = 1;
    for (float& x : b_) x = Noise(noise);
  }
  void Block() {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, kSize, kBlock, kSize, 1.0f, a_.data(), kSize,
                b_.data(), kBlock, 0.0f, c_.data(), kBlock);
  }

 private:
  std::vector<float> a_, b_, c_;
};

// The floor of the dense product on this machine: 256 multiply-adds a frame as 32 eight-wide fused
// multiply-adds on registers (12 independent chains, no memory), whatever the arrangement of the data.
class FmaBound {
 public:
  __attribute__((target("avx2,fma"))) void Block() {
    __m256 acc[12];
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_ps(static_cast<float>(i));
    const __m256 g = _mm256_set1_ps(0.999f), x = _mm256_set1_ps(1e-3f);
    for (int32_t k = 0; k < kBlock * 32 / 12; ++k)
      for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_ps(g, acc[i], x);
    for (int i = 0; i < 12; ++i) sink_ += _mm256_cvtss_f32(acc[i]);
  }

 private:
  float sink_ = 0.0f;
};

// Times each block; "ns/frame" is a plain figure.
template <class Runner>
void Run(benchmark::State& state, Runner& runner) {
  for (int i = 0; i < 16; ++i) runner.Block();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    runner.Block();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::ClobberMemory();
  }
  state.counters["ns/frame"] = seconds * 1e9 / (static_cast<double>(state.iterations()) * kBlock);
}

void BM_Mixer(benchmark::State& state, int32_t connections) {
  Mixer mixer(connections);
  Run(state, mixer);
}
void BM_Kernel(benchmark::State& state, int32_t connections, bool avx2) {
  Kernel kernel(connections, avx2);
  Run(state, kernel);
}
void BM_FmaBound(benchmark::State& state) {
  FmaBound bound;
  Run(state, bound);
}
void BM_Sgemm(benchmark::State& state) {
  Sgemm sgemm;
  Run(state, sgemm);
}

// The entry panel's cost per edit step: the matrix text of a grid built and cut into pin texts; one
// captured mouse move through the panel (edit, text, ten pin writes to a host that stores nothing); and
// its paint routine on a painter that draws nothing (the panel's own share of a paint). The step and
// paint cases run an empty and a full 16 x 16 grid only (a panel's cells are set by editing).
struct PanelGrid {
  int32_t sources, targets, non_zero;  // non_zero cells from the first, in cell order
};
constexpr PanelGrid kPanelGrids[] = {{2, 2, 1}, {16, 16, 0}, {16, 16, 16}, {16, 16, 256}};

std::vector<float> PanelCells(const PanelGrid& g) {
  std::vector<float> cells(static_cast<size_t>(g.sources * g.targets), 0.0f);
  for (int32_t k = 0; k < g.non_zero; ++k)
    cells[static_cast<size_t>(k)] = -100.0f + 0.37f * static_cast<float>(k);
  return cells;
}

void BM_PanelText(benchmark::State& state, PanelGrid g) {
  const std::vector<float> cells = PanelCells(g);
  for (auto _ : state) {
    const std::string text = WriteMatrixText(g.sources, g.targets, cells, 2);
    const auto pins = PinTexts(text, "");
    benchmark::DoNotOptimize(pins.data());
  }
}

// A host for the panel that answers pin reads from a table and takes writes without reporting them.
struct QuietHost {
  static inline int32_t words[vk::matrix::panel::kPinCount] = {};
  static intptr_t VK_CDECL Callback(void*, int32_t opcode, int32_t index, int32_t, void* ptr, float) {
    if (opcode == vk::GHOST_GET_PIN_VALUE && index >= 0 && index < vk::matrix::panel::kPinCount)
      std::memcpy(ptr, &words[index], sizeof(int32_t));
    if (opcode == vk::GHOST_GET_PIN_TEXT) return reinterpret_cast<intptr_t>("");
    return opcode == vk::GHOST_IS_MOUSE_CAPTURED ? 1 : 0;
  }
};

std::unique_ptr<vk::matrix::panel::Panel> OpenPanel(const PanelGrid& g) {
  using namespace vk::matrix::panel;
  int32_t* w = QuietHost::words;
  w[kSources] = g.sources, w[kTargets] = g.targets, w[kRowHeight] = 20, w[kColumnWidth] = 30;
  w[kFontSize] = 12, w[kNumberWidth] = 3, w[kDecimals] = 2, w[kLines] = 1, w[kFont] = 2;
  w[kMin] = std::bit_cast<int32_t>(-1000.0f), w[kMax] = std::bit_cast<int32_t>(1000.0f);
  w[kDefault] = std::bit_cast<int32_t>(-100.0f);
  auto panel = std::make_unique<Panel>(&QuietHost::Callback, 1);
  panel->Dispatcher(vk::GUI_OPEN, 1, 0, nullptr, 0);
  // A full grid: every cell takes the default (-100) through "Reset All"; otherwise all are 0.
  if (g.non_zero == g.sources * g.targets) {
    w[kResetAll] = 1;
    panel->Dispatcher(vk::GUI_PIN_CHANGE, kResetAll, 0, nullptr, 0);
    w[kResetAll] = 0;
    panel->Dispatcher(vk::GUI_PIN_CHANGE, kResetAll, 0, nullptr, 0);
  }
  return panel;
}

void BM_PanelStep(benchmark::State& state, PanelGrid g) {
  auto panel = OpenPanel(g);
  vk::GuiPanel window{480, 320};
  panel->Dispatcher(vk::GUI_MOUSE_DOWN, 5, 5, &window, 0);
  int32_t y = 5;
  for (auto _ : state) {
    y = y == 5 ? 4 : 5;  // one pixel up, one down: the value moves and the text is rebuilt each step
    panel->Dispatcher(vk::GUI_MOUSE_MOVE, 5, y, &window, 0);
  }
}

class NullPainter : public vk::draw::Painter {
 public:
  void FillRect(const vk::draw::Rect&, vk::draw::Colour) override {}
  void SelectFont(const vk::draw::FontSpec&) override {}
  void SelectPen(vk::draw::Colour) override {}
  void Restore() override {}
  void SetTextColour(vk::draw::Colour) override {}
  void SetTransparentText() override {}
  void SetTopLeftAlign() override {}
  void TextOut(int32_t, int32_t, const char* text, int32_t length) override {
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(length);
  }
  void Line(int32_t, int32_t, int32_t, int32_t) override {}
};

void BM_PanelPaint(benchmark::State& state, PanelGrid g) {
  auto panel = OpenPanel(g);
  NullPainter painter;
  for (auto _ : state) panel->PaintOn(painter, 480, 320);
}

// One block of a runner built with `args`; null when `available` is false.
template <class Runner, class... Args>
std::function<std::function<void()>()> Maker(bool available, Args... args) {
  return [=]() -> std::function<void()> {
    if (!available) return nullptr;
    auto runner = std::make_shared<Runner>(args...);
    return [runner] {
      runner->Block();
      benchmark::ClobberMemory();
    };
  };
}

// Each layout through the module and through the kernels alone, beside OpenBLAS's dense product (and
// the module beside its SSE kernel, the path a processor without AVX2 takes).
std::vector<vk::bench::Subject> Subjects() {
  std::vector<vk::bench::Subject> subjects{
      {"sgemm/dense", {}, kBlock, Maker<Sgemm>(true)},
      {"bound/dense", {"sgemm/dense"}, kBlock, Maker<FmaBound>(vk::cpu::HasAvx2Fma())},
  };
  for (const Layout& layout : kLayouts) {
    const std::string sse = std::string("sse/") + layout.name;
    subjects.push_back({std::string("mixer/") + layout.name,
                        {"sgemm/dense", sse},
                        kBlock,
                        Maker<Mixer>(true, layout.connections)});
    subjects.push_back({sse, {"sgemm/dense"}, kBlock, Maker<Kernel>(true, layout.connections, false)});
    subjects.push_back({std::string("avx2/") + layout.name,
                        {"sgemm/dense"},
                        kBlock,
                        Maker<Kernel>(vk::cpu::HasAvx2Fma(), layout.connections, true)});
  }
  return subjects;
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<vk::bench::Subject> subjects = Subjects();
  // The subjects are the per-sample table's; the timed cases, five runs each, are the matrix's own.
  return vk::bench::SubjectsMain(
      argc, argv, subjects, [](const vk::bench::Subject&) { return false; },
      [] {
        auto repeat = [](benchmark::internal::Benchmark* b) {
          vk::bench::WithSpread(b)->Repetitions(5)->ReportAggregatesOnly(true);
        };
        repeat(benchmark::RegisterBenchmark("sgemm/dense", BM_Sgemm));
        if (vk::cpu::HasAvx2Fma()) repeat(benchmark::RegisterBenchmark("bound/dense", BM_FmaBound));
        for (const Layout& layout : kLayouts) {
          repeat(benchmark::RegisterBenchmark((std::string("mixer/") + layout.name).c_str(), BM_Mixer,
                                              layout.connections));
          repeat(benchmark::RegisterBenchmark((std::string("sse/") + layout.name).c_str(), BM_Kernel,
                                              layout.connections, false));
          if (vk::cpu::HasAvx2Fma())
            repeat(benchmark::RegisterBenchmark((std::string("avx2/") + layout.name).c_str(), BM_Kernel,
                                                layout.connections, true));
        }
        for (const PanelGrid& g : kPanelGrids) {
          const std::string name =
              std::to_string(g.sources) + "x" + std::to_string(g.targets) + "/" + std::to_string(g.non_zero);
          repeat(benchmark::RegisterBenchmark(("panel/text/" + name).c_str(), BM_PanelText, g));
          if (g.sources == 16 && (g.non_zero == 0 || g.non_zero == 256)) {
            repeat(benchmark::RegisterBenchmark(("panel/step/" + name).c_str(), BM_PanelStep, g));
            repeat(benchmark::RegisterBenchmark(("panel/paint/" + name).c_str(), BM_PanelPaint, g));
          }
        }
      });
}
