// The text list's costs. Its process routine only asks for sleep: the per-sample figure of a 1024-frame
// call on the module rig. The work it does lies in its messages and its file: a selection change (the
// index pin moved, the three pins kept equal, "s" to the DSP object and its "d" answer shown on the
// pins), a write into a 1000-entry list with the list text the host is then sent, the parse of a
// 1000-entry file (the model alone, and a reload through the DSP object, file read included), and a save
// of that list (written, flushed and put in place).
// `textlist_bench --list | --count NAME CALLS | --table ...` (bench/support/per_sample.h) makes the
// process routine's per-sample table for scripts/bench.sh.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "bench/support/per_sample.h"
#include "framework/platform.h"
#include "tests/support/module_rig.h"
#include "tests/textlist/text_list_rig.h"
#include "textlist/list_model.h"

namespace {

namespace fs = std::filesystem;
using vk::textlist::test::Rig;

constexpr int32_t kFrames = 1024;
constexpr int32_t kEntries = 1000;

// 1000 entries of 20 to 30 characters, a markup line every 50: about 25000 characters.
std::string ThousandEntries() {
  std::string bytes;
  for (int32_t i = 0; i < kEntries; ++i) {
    if (i % 50 == 0) {
      bytes += ">- part " + std::to_string(i / 50) + ";\r\n";
      continue;
    }
    bytes += "entry number " + std::to_string(i) + " of the list;\r\n";
  }
  return bytes;
}

// A folder of the benchmark's own, removed at the end.
struct Folder {
  Folder() : path(fs::temp_directory_path() / "vk_textlist_bench") { fs::create_directories(path); }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

std::unique_ptr<vk::test::ModuleRig> Opened() {
  return std::make_unique<vk::test::ModuleRig>("TQ_TextList", 44100.0f, kFrames);
}

// The process routine as a per-sample subject: one 1024-frame call of an opened list.
const std::vector<vk::bench::Subject> kSubjects{
    {"TQ_TextList",
     {},
     kFrames,
     [] {
       std::shared_ptr<vk::test::ModuleRig> list = Opened();
       return std::function<void()>([list] { list->Call(kFrames); });
     }},
};

// Both objects over a list of 1000 entries whose long-file warning is confirmed.
std::unique_ptr<Rig> Session(const Folder& folder, int16_t mode) {
  const fs::path file = folder.path / "list.txt";
  std::ofstream(file, std::ios::binary) << ThousandEntries();
  auto rig = std::make_unique<Rig>(file.string());
  rig->answer_ok = true;
  rig->Open(static_cast<float>(kEntries), mode);
  rig->ToGui();
  return rig;
}

void BM_SelectionChange(benchmark::State& state) {
  const Folder folder;
  const auto rig = Session(folder, vk::textlist::kPassive);
  int32_t index = 0;
  for (auto _ : state) {
    index = (index + 337) % 900;
    rig->SetPin(vk::textlist::kIndexIn, index);
    benchmark::DoNotOptimize(rig->Text(vk::textlist::kTextIO).data());
  }
  rig->ToGui();
}

void BM_WriteIntoThousand(benchmark::State& state) {
  const Folder folder;
  const auto rig = Session(folder, vk::textlist::kPassive);
  rig->SetPin(vk::textlist::kIndexIn, 500);
  int32_t n = 0;
  for (auto _ : state) {
    rig->SetText(vk::textlist::kTextIO, "written " + std::to_string(n++));
    rig->SetPin(vk::textlist::kWrite, 1);
    rig->SetPin(vk::textlist::kWrite, 0);
    if (rig->lists.size() > 64) rig->lists.clear();
    if (n % 64 == 0) rig->ToGui();
  }
}

void BM_ParseThousand(benchmark::State& state) {
  const std::string bytes = ThousandEntries();
  for (auto _ : state) {
    vk::textlist::ListModel list;
    list.Reset(kEntries);
    list.Parse(bytes);
    benchmark::DoNotOptimize(list.ItemCount());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// A "List Size" change: the list saved (it was loaded), then the file read and parsed again.
void BM_SaveAndReloadThousand(benchmark::State& state) {
  const Folder folder;
  const auto rig = Session(folder, vk::textlist::kPassive);
  float size = static_cast<float>(kEntries);
  for (auto _ : state) {
    size = size == kEntries ? kEntries + 1.0f : static_cast<float>(kEntries);
    rig->SetListSize(size);
    rig->lists.clear();
    rig->ToGui();
  }
}

void BM_SaveThousand(benchmark::State& state) {
  const Folder folder;
  vk::textlist::ListModel list;
  list.Reset(kEntries);
  list.Parse(ThousandEntries());
  const std::string path = (folder.path / "saved.txt").string();
  for (auto _ : state) benchmark::DoNotOptimize(vk::platform::SaveReplacing(path.c_str(), list.FileBytes()));
}

}  // namespace

int main(int argc, char** argv) {
  return vk::bench::SubjectsMain(argc, argv, kSubjects, nullptr, [] {
    vk::bench::WithSpread(benchmark::RegisterBenchmark("TQ_TextList/selection change", BM_SelectionChange));
    vk::bench::WithSpread(benchmark::RegisterBenchmark("TQ_TextList/write into 1000", BM_WriteIntoThousand));
    vk::bench::WithSpread(benchmark::RegisterBenchmark("ListModel/parse 1000", BM_ParseThousand));
    vk::bench::WithSpread(
        benchmark::RegisterBenchmark("TQ_TextList/save and reload 1000", BM_SaveAndReloadThousand));
    vk::bench::WithSpread(benchmark::RegisterBenchmark("platform/save 1000", BM_SaveThousand));
  });
}
