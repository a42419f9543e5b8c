// `voltkit render`: runs a patch for a number of frames and writes the pins it records as WAV files and,
// when asked, the modules' requests as a JSON-lines log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/patch.h"
#include "host/render_limits.h"

namespace vk::host {

struct RenderOptions {
  std::filesystem::path patch;
  std::optional<int64_t> frames;        // overrides the patch's
  std::optional<double> sample_rate;    // overrides the patch's
  std::optional<int64_t> block_size;    // overrides the patch's
  std::filesystem::path out_dir = ".";  // where the recorded files go
  std::optional<std::filesystem::path> log;
  std::ostream* summary = nullptr;  // set: the request log's table (host/log_summary.h) goes here after
  std::filesystem::path modules_folder;
  // Folders a patch may also name files in: text pins, WAV sources, module libraries by path.
  std::vector<std::filesystem::path> allow_folders;
  uint64_t disk_budget = kDefaultDiskBudget;      // bytes the records may write
  uint64_t paint_budget = kDefaultPaintBudget;    // pixels the paint events may paint
  uint64_t memory_budget = kDefaultMemoryBudget;  // bytes the audio buffers may take
  bool lenient = false;                           // the host of old (EngineSettings::lenient)
  bool strict_events = false;                     // a late event fails the render
  // Set: the host plays one that is not ours (EngineSettings::foreign_answer).
  std::optional<int64_t> foreign_answer;
  // Called after every block with the frames rendered and the frames in all (voltkit's progress line).
  std::function<void(int64_t done, int64_t total)> progress;
};

// One recorded channel of a WAV file: its pin and what it held.
struct ChannelReport {
  std::string pin;          // as the patch names it ("ph:Out")
  float peak = 0.0f;        // the largest magnitude of its finite samples
  uint64_t non_finite = 0;  // NaN and infinite samples
};

// A file a render wrote: a WAV record with its channels, a GUI pin record (.jsonl) or the request log.
struct FileReport {
  enum class Kind { kWav, kGuiRecord, kLog };
  Kind kind = Kind::kWav;
  std::filesystem::path path;  // where it was written
  uint64_t bytes = 0;          // the .jsonl records' and the log's size
  std::vector<ChannelReport> channels;
};

struct RenderReport {
  std::filesystem::path patch;
  int64_t frames = 0;
  int32_t sample_rate = 0;
  std::vector<FileReport> files;  // the WAV records, the GUI pin records, the log, as the patch lists them
};

// Throws HostError; on any error no output file is left behind.
RenderReport Render(const RenderOptions& options);

// Refuses, naming the events and the budget, a patch whose paint events before `frames` paint more than
// `budget` pixels (each at most kMaxPaintSide a side, as they are painted). `name` names the patch.
void CheckPaintBudget(const Patch& patch, int64_t frames, uint64_t budget, const std::string& name);

}  // namespace vk::host
