#include "host/render.h"

#include <cmath>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

#include "host/engine.h"
#include "host/host_error.h"
#include "host/pending_file.h"
#include "host/render_limits.h"
#include "host/wav_file.h"

namespace vk::host {
namespace {

// One recorded file: its pins' buffers, interleaved block by block into `frames`.
struct Recording {
  std::unique_ptr<PendingFile> file;
  std::unique_ptr<WavWriter> writer;
  std::vector<const float*> channels;
  std::vector<float> interleaved;
};

}  // namespace

void Render(const RenderOptions& options) {
  Patch patch = LoadPatch(options.patch);
  const std::string name = options.patch.string();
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

  // A 32-bit float WAV file counts its bytes, its byte rate and its channels in 32 and 16 bits; and two
  // entries for one file would both write its temporary file.
  std::set<std::filesystem::path> finals;
  for (const auto& [file, pins] : patch.record) {
    if (!finals.insert((options.out_dir / file).lexically_normal()).second) {
      throw HostError(name + ": record[\"" + file + "\"]: names a file that another entry writes too");
    }
    const auto channels = static_cast<uint64_t>(pins.size());
    const uint64_t data_bytes = static_cast<uint64_t>(*patch.frames) * channels * 4;
    if (channels > 65535 || static_cast<uint64_t>(rate) * channels * 4 > UINT32_MAX ||
        data_bytes > UINT32_MAX - 50) {
      throw HostError(name + ": record[\"" + file + "\"]: " + std::to_string(*patch.frames) + " frames of " +
                      std::to_string(channels) + " channel(s) at " + std::to_string(rate) +
                      " Hz do not fit in a WAV file (under 4 GiB, at most 65535 channels)");
    }
  }

  std::unique_ptr<PendingFile> log_file;
  std::ofstream log_stream;
  std::unique_ptr<RequestLog> log;
  if (options.log) {
    std::error_code ec;
    if (!options.log->parent_path().empty())
      std::filesystem::create_directories(options.log->parent_path(), ec);
    log_file = std::make_unique<PendingFile>(*options.log);
    log_stream.open(log_file->TempPath(), std::ios::binary);
    if (!log_stream) throw HostError(options.log->string() + ": cannot create the log file");
    log = std::make_unique<RequestLog>(log_stream);
  }

  // GUI pin records: JSON lines, written under a temporary name like the rest.
  std::vector<std::unique_ptr<PendingFile>> gui_files;
  std::vector<std::unique_ptr<std::ofstream>> gui_streams;
  for (const auto& [file, pins] : patch.gui_record) {
    if (!finals.insert((options.out_dir / file).lexically_normal()).second) {
      throw HostError(name + ": record[\"" + file + "\"]: names a file that another entry writes too");
    }
  }

  EngineSettings settings{patch.sample_rate, patch.block_size, *patch.frames, options.modules_folder,
                          log.get()};
  std::vector<Recording> recordings;
  {
    Engine engine(patch, settings);
    engine.Build();
    for (const auto& [file, pins] : patch.record) {
      Recording recording;
      for (const std::string& pin : pins) {
        recording.channels.push_back(
            engine.Resolve(pin, PinRole::kAudio, "record[\"" + file + "\"]").pin->buffer);
      }
      const std::filesystem::path path = options.out_dir / file;
      std::error_code ec;
      if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path(), ec);
      recording.file = std::make_unique<PendingFile>(path);
      std::string error;
      recording.writer =
          CreateWavWriter(recording.file->TempPath(), static_cast<int32_t>(pins.size()), rate, error);
      if (recording.writer == nullptr) throw HostError(path.string() + ": " + error);
      recording.interleaved.resize(static_cast<size_t>(patch.block_size) * pins.size());
      recordings.push_back(std::move(recording));
    }

    for (const auto& [file, pins] : patch.gui_record) {
      const std::filesystem::path path = options.out_dir / file;
      std::error_code ec;
      if (!path.parent_path().empty()) std::filesystem::create_directories(path.parent_path(), ec);
      gui_files.push_back(std::make_unique<PendingFile>(path));
      gui_streams.push_back(std::make_unique<std::ofstream>(gui_files.back()->TempPath(), std::ios::binary));
      if (!*gui_streams.back()) throw HostError(path.string() + ": cannot create the file");
      engine.RecordGui(pins, "record[\"" + file + "\"]", *gui_streams.back());
    }

    for (int64_t done = 0; done < *patch.frames;) {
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
          throw HostError(r.file->FinalPath().string() + ": writing failed");
        }
      }
      done += frames;
    }
  }  // the modules are closed and their libraries unloaded here

  for (Recording& r : recordings) {
    if (!r.writer->Close()) throw HostError(r.file->FinalPath().string() + ": writing failed");
  }
  if (log) {
    log_stream.close();
    if (!log_stream) throw HostError(options.log->string() + ": writing the log failed");
  }
  for (size_t i = 0; i < gui_streams.size(); ++i) {
    gui_streams[i]->close();
    if (!*gui_streams[i]) throw HostError(gui_files[i]->FinalPath().string() + ": writing failed");
  }
  for (Recording& r : recordings) r.file->Commit();
  for (auto& file : gui_files) file->Commit();
  if (log_file) log_file->Commit();
}

}  // namespace vk::host
