#include "host/render.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <vector>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/interrupt.h"
#include "host/output_set.h"
#include "host/path_text.h"
#include "host/render_limits.h"
#include "host/wav_file.h"

namespace vk::host {
namespace {

// One recorded file: its pins' buffers, interleaved block by block into `frames`.
struct Recording {
  PendingFile* file;  // owned by the output set
  std::unique_ptr<WavWriter> writer;
  std::vector<const float*> channels;
  std::vector<float> interleaved;
};

}  // namespace

void Render(const RenderOptions& options) {
  Patch patch = LoadPatch(options.patch);
  const std::string name = PathText(options.patch);
  // The patch's own values were checked as it was read; the options that override them are checked here.
  if (options.sample_rate) {
    if (const std::string problem = SampleRateProblem(*options.sample_rate); !problem.empty())
      throw HostError("--rate " + problem);
    patch.sample_rate = *options.sample_rate;
  }
  if (options.block_size) {
    if (const std::string problem = BlockSizeProblem(*options.block_size); !problem.empty())
      throw HostError("--block " + problem);
    patch.block_size = static_cast<int32_t>(*options.block_size);
  }
  if (options.frames) {
    if (const std::string problem = FramesProblem(*options.frames); !problem.empty())
      throw HostError("--frames " + problem);
    patch.frames = options.frames;
  }
  if (!patch.frames) throw HostError(name + ": no \"frames\" in the patch and no --frames given");
  const auto rate = static_cast<int32_t>(patch.sample_rate);  // whole hertz, checked above

  // A 32-bit float WAV file counts its bytes and its byte rate in 32 bits.
  for (const auto& [file, pins] : patch.record) {
    const auto channels = static_cast<uint64_t>(pins.size());
    const uint64_t data_bytes = static_cast<uint64_t>(*patch.frames) * channels * 4;
    if (channels > static_cast<uint64_t>(kMaxWavChannels) ||
        static_cast<uint64_t>(rate) * channels * 4 > UINT32_MAX || data_bytes > UINT32_MAX - 50) {
      throw HostError(name + ": record[\"" + file + "\"]: " + std::to_string(*patch.frames) + " frames of " +
                      std::to_string(channels) + " channel(s) at " + std::to_string(rate) +
                      " Hz do not fit in a WAV file (under 4 GiB, at most " +
                      std::to_string(kMaxWavChannels) + " channels)");
    }
  }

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
  if (options.log) outputs.Add(*options.log, "--log");
  try {
    outputs.Prepare();
  } catch (const HostError& e) {
    throw HostError(name + ": " + e.what());
  }
  const InterruptGuard interrupt_guard;
  auto stop_if_interrupted = [&](int64_t frame) {
    if (const int signal = InterruptSignal(); signal != 0) {
      throw HostError(name + ": interrupted by " + std::string(SignalName(signal)) + " at frame " +
                      std::to_string(frame) + "; no output was written");
    }
  };

  std::ofstream log_stream;
  std::unique_ptr<RequestLog> log;
  if (options.log) {
    const PendingFile& log_file = outputs.File(outputs.Size() - 1);
    log_stream.open(log_file.TempPath(), std::ios::binary);
    if (!log_stream) throw HostError(PathText(log_file.FinalPath()) + ": cannot create the log file");
    log = std::make_unique<RequestLog>(log_stream);
  }

  EngineSettings settings{patch.sample_rate, patch.block_size, *patch.frames, options.modules_folder,
                          log.get()};
  settings.lenient = options.lenient;
  settings.strict_events = options.strict_events;
  std::vector<Recording> recordings;
  std::vector<std::unique_ptr<std::ofstream>> gui_streams;  // the GUI pin records, one per .jsonl file
  {
    Engine engine(patch, settings);
    for (const std::filesystem::path& folder : options.allow_folders) engine.AllowFolder(folder);
    engine.Build();
    for (size_t k = 0; k < patch.record.size(); ++k) {
      const auto& [file, pins] = patch.record[k];
      Recording recording;
      recording.file = &outputs.File(k);
      for (const std::string& pin : pins) {
        recording.channels.push_back(
            engine.Resolve(pin, PinRole::kAudio, "record[\"" + file + "\"]").pin->buffer);
      }
      std::string error;
      recording.writer =
          CreateWavWriter(recording.file->TempPath(), static_cast<int32_t>(pins.size()), rate, error);
      if (recording.writer == nullptr) throw HostError(PathText(recording.file->FinalPath()) + ": " + error);
      recording.interleaved.resize(static_cast<size_t>(patch.block_size) * pins.size());
      recordings.push_back(std::move(recording));
    }
    for (size_t k = 0; k < patch.gui_record.size(); ++k) {
      const auto& [file, pins] = patch.gui_record[k];
      const PendingFile& gui_file = outputs.File(patch.record.size() + k);
      gui_streams.push_back(std::make_unique<std::ofstream>(gui_file.TempPath(), std::ios::binary));
      if (!*gui_streams.back()) throw HostError(PathText(gui_file.FinalPath()) + ": cannot create the file");
      engine.RecordGui(pins, "record[\"" + file + "\"]", *gui_streams.back());
    }

    for (int64_t done = 0; done < *patch.frames;) {
      stop_if_interrupted(done);
      const auto frames =
          engine.BlockFrames(static_cast<int32_t>(std::min<int64_t>(patch.block_size, *patch.frames - done)));
      engine.RunBlock(frames);
      for (Recording& r : recordings) {
        const size_t n = r.channels.size();
        for (size_t c = 0; c < n; ++c) {
          const float* in = r.channels[c];
          for (int32_t i = 0; i < frames; ++i) r.interleaved[static_cast<size_t>(i) * n + c] = in[i];
        }
        if (!r.writer->Write(r.interleaved.data(), frames)) {
          throw HostError(PathText(r.file->FinalPath()) + ": writing failed");
        }
      }
      done += frames;
    }
  }  // the modules are closed and their libraries unloaded here

  for (size_t k = 0; k < gui_streams.size(); ++k) {
    gui_streams[k]->close();
    if (!*gui_streams[k])
      throw HostError(PathText(outputs.File(patch.record.size() + k).FinalPath()) + ": writing failed");
  }
  for (Recording& r : recordings) {
    if (!r.writer->Close()) throw HostError(PathText(r.file->FinalPath()) + ": writing failed");
  }
  if (log) {
    log_stream.close();
    if (!log_stream) throw HostError(PathText(*options.log) + ": writing the log failed");
  }
  const InterruptGuard::Hold hold;  // the outputs go in place whole
  stop_if_interrupted(*patch.frames);
  outputs.Commit();
}

}  // namespace vk::host
