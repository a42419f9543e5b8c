/*
 * Loads a patch, lays the caller's overrides over it, refuses what breaks a limit or budget, then
 * runs the engine block by block. After each block the recorded audio pins are copied from the
 * engine's buffers into WAV writers, while GUI pins and requests go to streams handed to the
 * engine. One output set holds every file under a temporary name, in the order WAV records, GUI
 * records, log, and later code finds files by that position. Final names come with the commit,
 * after the streams are closed and checked, so an earlier exception leaves no output behind.
 */
#include "host/render.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/interrupt.h"
#include "host/io/output_set.h"
#include "host/io/wav_file.h"
#include "host/log_summary.h"
#include "host/path_text.h"
#include "host/render_limits.h"

namespace vk::host {
namespace {

// One recorded file: its pins' buffers, interleaved block by block into `frames`.
struct Recording {
  PendingFile* file;  // owned by the output set
  std::unique_ptr<WavWriter> writer;
  // Addresses of the engine's pin buffers, read again after each block. They mean something only
  // while the engine lives; what is used after it is the reports and the writer.
  std::vector<const float*> channels;
  std::vector<float> interleaved;
  std::vector<ChannelReport> reports;  // one per channel, filled as the blocks are written
};

}  // namespace

// Overrides are written into the loaded patch itself, so the size checks, the engine and the
// writers all read one set of values.
RenderReport Render(const RenderOptions& options) {
  Patch patch = LoadPatch(options.patch);
  const std::string name = PathText(options.patch);
  RefuseUnprepared(patch, name);
  // The patch's own values were checked as it was read; the options that override them are checked here.
  if (options.sample_rate) {
    if (const std::string problem = SampleRateProblem(*options.sample_rate); !problem.empty())
      throw HostError("--rate " + problem);
    patch.sample_rate = *options.sample_rate;
  }
  if (options.block_size) {
    // Checked at 64 bits before the value is narrowed: cast first, 4294967552 would turn into a
    // block of 256 and pass.
    if (const std::string problem = BlockSizeProblem(*options.block_size); !problem.empty())
      throw HostError("--block " + problem);
    patch.block_size = static_cast<int32_t>(*options.block_size);
  }
  if (options.frames) {
    if (const std::string problem = FramesProblem(*options.frames); !problem.empty())
      throw HostError("--frames " + problem);
    patch.frames = options.frames;
  }
  // From here on the frame count is set, and the code below reads it without asking again.
  if (!patch.frames) throw HostError(name + ": no \"frames\" in the patch and no --frames given");
  const auto rate = static_cast<int32_t>(patch.sample_rate);  // whole hertz, checked above

  // A 32-bit float WAV file counts its bytes and its byte rate in 32 bits.
  for (const auto& [file, pins] : patch.record) {
    const auto channels = static_cast<uint64_t>(pins.size());
    const uint64_t data_bytes = static_cast<uint64_t>(*patch.frames) * channels * 4;
    // The RIFF size field counts the chunks ahead of the samples too, hence the 50 bytes kept
    // free. One channel fits up to 1073741811 frames, so the longest render allowed, 2147483647
    // frames, is refused even in mono.
    if (channels > static_cast<uint64_t>(kMaxWavChannels) ||
        static_cast<uint64_t>(rate) * channels * 4 > UINT32_MAX || data_bytes > UINT32_MAX - 50) {
      throw HostError(name + ": record[\"" + file + "\"]: " + std::to_string(*patch.frames) + " frames of " +
                      std::to_string(channels) + " channel(s) at " + std::to_string(rate) +
                      " Hz do not fit in a WAV file (under 4 GiB, at most " +
                      std::to_string(kMaxWavChannels) + " channels)");
    }
  }

  // The disk the WAV files take is known now; the .jsonl records count against the rest as they are written.
  uint64_t wav_bytes = 0;
  std::vector<std::pair<uint64_t, std::string>> sizes;
  for (const auto& [file, pins] : patch.record) {
    // The header is counted at its upper bound, so the sum does not come out too low: 48000 frames
    // of two channels count as 48000 * 2 * 4 + 128 = 384128 bytes.
    const uint64_t bytes = static_cast<uint64_t>(*patch.frames) * pins.size() * 4 + kWavHeaderBytes;
    wav_bytes += bytes;
    sizes.emplace_back(bytes, "record[\"" + file + "\"]");
  }
  if (wav_bytes > options.disk_budget) {
    // Largest first, so the three records the message names are the ones worth shortening; equal
    // sizes keep the patch's order.
    std::stable_sort(sizes.begin(), sizes.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string fields;
    for (size_t i = 0; i < sizes.size() && i < 3; ++i)
      fields += (i > 0 ? ", " : "") + sizes[i].second + " (" + std::to_string(sizes[i].first) + " bytes)";
    if (sizes.size() > 3) fields += " and " + std::to_string(sizes.size() - 3) + " more";
    throw HostError(name + ": " + fields + ": the WAV files would take " + std::to_string(wav_bytes) +
                    " bytes, past the disk budget of " + std::to_string(options.disk_budget) +
                    " bytes (--disk-budget raises it)");
  }
  // Refused before any output is prepared.
  CheckPaintBudget(patch, *patch.frames, options.paint_budget, name);

  // Declared before what writes into the files, so that on the way out the files are closed first and
  // then their temporary names removed.
  OutputSet outputs;
  // What the patch names lies inside --out; --log is the user's own.
  for (const auto& [file, pins] : patch.record)
    outputs.AddInside(options.out_dir / PathFromUtf8(file), "record[\"" + file + "\"]", options.out_dir,
                      "--out");
  // GUI pin records (JSON lines) come after the WAV records, the log last.
  for (const auto& [file, pins] : patch.gui_record)
    outputs.AddInside(options.out_dir / PathFromUtf8(file), "record[\"" + file + "\"]", options.out_dir,
                      "--out");
  // The log has to be added last: it is looked up below as the set's final entry.
  if (options.log) outputs.Add(*options.log, "--log");
  try {
    outputs.Prepare();
  } catch (const HostError& e) {
    throw HostError(name + ": " + e.what());
  }
  const InterruptGuard interrupt_guard;
  // Looked at between blocks, not in the middle of one. Throwing lets the destructors close the
  // files and remove their temporary names.
  auto stop_if_interrupted = [&](int64_t frame) {
    if (const int signal = InterruptSignal(); signal != 0) {
      throw HostError(name + ": interrupted by " + std::string(SignalName(signal)) + " at frame " +
                      std::to_string(frame) + "; no output was written");
    }
  };

  // The log holds pointers to the stream and the summary, so both are declared before it and
  // destroyed after it.
  std::ofstream log_stream;
  std::optional<LogSummary> summary;
  std::unique_ptr<RequestLog> log;
  if (options.log) {
    const PendingFile& log_file = outputs.File(outputs.Size() - 1);
    log_stream.open(log_file.TempPath(), std::ios::binary);
    if (!log_stream) throw HostError(PathText(log_file.FinalPath()) + ": cannot create the log file");
  }
  if (options.summary != nullptr) {
    std::vector<std::string> ids;
    for (const PatchModule& module : patch.modules) ids.push_back(module.id);
    summary.emplace(ids);
  }
  if (options.log || summary) {
    // Either pointer may be null: a table can be wanted without a log file, and a log file without
    // a table.
    log = std::make_unique<RequestLog>(options.log ? &log_stream : nullptr, summary ? &*summary : nullptr);
  }

  EngineSettings settings{patch.sample_rate, patch.block_size, *patch.frames, options.modules_folder,
                          log.get()};
  settings.lenient = options.lenient;
  settings.strict_events = options.strict_events;
  if (options.foreign_answer) settings.foreign_answer = static_cast<intptr_t>(*options.foreign_answer);
  settings.memory_budget = options.memory_budget;
  // Declared outside the engine's scope because the writers, reports and streams are still needed
  // once the engine is gone. The streams also have to outlive the engine, which is handed
  // references to them.
  std::vector<Recording> recordings;
  std::vector<std::unique_ptr<std::ofstream>> gui_streams;  // the GUI pin records, one per .jsonl file
  {
    Engine engine(patch, settings);
    for (const std::filesystem::path& folder : options.allow_folders) engine.AllowFolder(folder);
    engine.Build();
    for (size_t k = 0; k < patch.record.size(); ++k) {
      const auto& [file, pins] = patch.record[k];
      Recording recording;
      // The WAV records were added to the set first and in this order, so the same index finds the
      // file.
      recording.file = &outputs.File(k);
      for (const std::string& pin : pins) {
        // The address is taken once for the whole render, which relies on the engine keeping each
        // pin's buffer in place from block to block.
        recording.channels.push_back(
            engine.Resolve(pin, PinRole::kAudio, "record[\"" + file + "\"]").pin->buffer);
        recording.reports.push_back(ChannelReport{pin, 0.0f, 0});
      }
      std::string error;
      recording.writer =
          CreateWavWriter(recording.file->TempPath(), static_cast<int32_t>(pins.size()), rate, error);
      if (recording.writer == nullptr) throw HostError(PathText(recording.file->FinalPath()) + ": " + error);
      // Room for a full block; a shorter one fills and writes only the front.
      recording.interleaved.resize(static_cast<size_t>(patch.block_size) * pins.size());
      recordings.push_back(std::move(recording));
    }
    for (size_t k = 0; k < patch.gui_record.size(); ++k) {
      const auto& [file, pins] = patch.gui_record[k];
      // GUI records follow the WAV records in the set, hence the offset.
      const PendingFile& gui_file = outputs.File(patch.record.size() + k);
      // Each stream sits on the heap because the engine is given a reference to it: the vector may
      // move its pointers as it grows, but the stream stays where it is.
      gui_streams.push_back(std::make_unique<std::ofstream>(gui_file.TempPath(), std::ios::binary));
      if (!*gui_streams.back()) throw HostError(PathText(gui_file.FinalPath()) + ": cannot create the file");
      engine.RecordGui(pins, "record[\"" + file + "\"]", *gui_streams.back());
    }

    // The engine is offered a whole block or what is left, and the length it answers is what is
    // run, written and counted. With 1000 frames and blocks of 256, taken as offered, the blocks
    // are 256, 256, 256 and 232.
    for (int64_t done = 0; done < *patch.frames;) {
      stop_if_interrupted(done);
      const auto frames =
          engine.BlockFrames(static_cast<int32_t>(std::min<int64_t>(patch.block_size, *patch.frames - done)));
      engine.RunBlock(frames);
      if (!gui_streams.empty()) {
        // Starts from the WAV files' full final size, not what they hold so far, so the GUI
        // records cannot use space the WAV files will still need. The check follows the block, so
        // the records may run over by what that block wrote before the render stops.
        uint64_t written = wav_bytes;
        size_t largest = 0;
        std::streamoff largest_size = -1;
        for (size_t k = 0; k < gui_streams.size(); ++k) {
          const std::streamoff size = gui_streams[k]->tellp();
          // A stream in a failed state answers -1, which must not wrap to a huge unsigned size;
          // the failure itself is reported when the stream is closed.
          written += size > 0 ? static_cast<uint64_t>(size) : 0;
          if (size > largest_size) {
            largest = k;
            largest_size = size;
          }
        }
        if (written > options.disk_budget) {
          throw HostError(name + ": record[\"" + patch.gui_record[largest].first +
                          "\"]: the .jsonl records passed the disk budget of " +
                          std::to_string(options.disk_budget) + " bytes with the WAV files at frame " +
                          std::to_string(done + frames) +
                          " (--disk-budget raises it); no output was written");
        }
      }
      for (Recording& r : recordings) {
        const size_t n = r.channels.size();
        for (size_t c = 0; c < n; ++c) {
          const float* in = r.channels[c];
          ChannelReport& report = r.reports[c];
          for (int32_t i = 0; i < frames; ++i) {
            const float v = in[i];
            // Frame i of channel c goes to i * n + c: with two channels, frame 3 of the second
            // lands at index 7.
            r.interleaved[static_cast<size_t>(i) * n + c] = v;
            // An infinity would take over the peak for good, so such samples are counted apart.
            // They are still written to the file unchanged.
            if (std::isfinite(v)) {
              report.peak = std::max(report.peak, std::fabs(v));
            } else {
              ++report.non_finite;
            }
          }
        }
        if (!r.writer->Write(r.interleaved.data(), frames)) {
          throw HostError(PathText(r.file->FinalPath()) + ": writing failed");
        }
      }
      done += frames;
      if (options.progress) options.progress(done, *patch.frames);
    }
  }  // the modules are closed and their libraries unloaded here

  RenderReport report;
  report.patch = options.patch;
  report.frames = *patch.frames;
  report.sample_rate = rate;
  for (Recording& r : recordings) {
    FileReport file;
    file.path = r.file->FinalPath();
    file.channels = std::move(r.reports);
    report.files.push_back(std::move(file));
  }
  for (size_t k = 0; k < gui_streams.size(); ++k) {
    // The position is read before closing, since a closed stream no longer has one.
    const std::streamoff size = gui_streams[k]->tellp();
    report.files.push_back(FileReport{FileReport::Kind::kGuiRecord,
                                      outputs.File(patch.record.size() + k).FinalPath(),
                                      size > 0 ? static_cast<uint64_t>(size) : 0,
                                      {}});
    // Closing flushes what is still buffered, so a full disk may show only now; the state is
    // checked after it for that reason.
    gui_streams[k]->close();
    if (!*gui_streams[k])
      throw HostError(PathText(outputs.File(patch.record.size() + k).FinalPath()) + ": writing failed");
  }
  for (Recording& r : recordings) {
    if (!r.writer->Close()) throw HostError(PathText(r.file->FinalPath()) + ": writing failed");
  }
  // Must come before the size is read and the stream closed, or that line would be missing from
  // both.
  if (log) log->Flush();  // the last line, held back for its repeats
  if (options.log) {
    const std::streamoff size = log_stream.tellp();
    report.files.push_back(
        FileReport{FileReport::Kind::kLog, *options.log, size > 0 ? static_cast<uint64_t>(size) : 0, {}});
    log_stream.close();
    if (!log_stream) throw HostError(PathText(*options.log) + ": writing the log failed");
  }
  const InterruptGuard::Hold hold;  // the outputs go in place whole
  // The loop looks for a signal only before each block, so one that came during the last block or
  // while the files were closed is caught here, before the commit.
  stop_if_interrupted(*patch.frames);
  outputs.Commit();
  // Printed after the commit, so a render that failed shows no table.
  if (summary) summary->Print(*options.summary);
  return report;
}

void CheckPaintBudget(const Patch& patch, int64_t frames, uint64_t budget, const std::string& name) {
  const auto side = [](int32_t size) {
    // Sides are clamped before they are multiplied, so a 5000 x 100 paint counts as 4096 * 100 =
    // 409600 pixels, and a side of zero or less counts as 1.
    return static_cast<uint64_t>(std::clamp<int32_t>(size, 1, kMaxPaintSide));
  };
  uint64_t pixels = 0;
  size_t count = 0;
  const PatchEvent* first = nullptr;
  for (const PatchEvent& e : patch.events) {
    // Frames run from 0 to `frames` - 1, so an event at `frames` itself is past the end and costs
    // nothing.
    if (e.kind != EventKind::kPaint || e.frame >= frames) continue;
    pixels += side(e.width) * side(e.height);
    if (first == nullptr) first = &e;
    ++count;
  }
  // Past this line at least one event was counted, so `first` is set and `count` - 1 cannot wrap.
  if (pixels <= budget) return;
  throw HostError(name + ": " + first->where + " and " + std::to_string(count - 1) +
                  " more paint events would paint " + std::to_string(pixels) +
                  " pixels, past the paint budget of " + std::to_string(budget) +
                  " pixels (--paint-budget raises it)");
}

}  // namespace vk::host
