// Generated signals that a patch feeds into audio inputs. Each adds its samples for frames
// [first, first + count) of the render to a buffer, so several sources on one input sum.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/io/wav_file.h"
#include "host/patch.h"

namespace vk::host {

class SignalSource {
 public:
  virtual ~SignalSource() = default;
  // Adds the samples of render frames [first, first + count) to out[0 .. count). Called block by block in
  // order; a source may keep state between calls.
  virtual void AddTo(float* out, int32_t count, int64_t first) = 0;
  // A source that adds the same `level` to every sample answers true (and the level).
  virtual bool Constant(float& level) const {
    (void)level;
    return false;
  }
};

// The WAV files the sources of one patch read: each file is read once, and each of its channels kept
// once, shared by every source that plays it (50 sources on one file take one copy, not 50).
class WavFiles {
 public:
  // The samples of `source`'s channel; throws HostError naming the source for an unreadable file, a
  // missing channel or a rate mismatch.
  std::shared_ptr<const std::vector<float>> Channel(const PatchSource& source, double sample_rate,
                                                    const std::string& patch_name);

 private:
  std::map<std::filesystem::path, std::shared_ptr<const WavData>> files_;  // by resolved path
  std::map<std::pair<std::filesystem::path, int32_t>, std::shared_ptr<const std::vector<float>>> channels_;
};

// Makes the source a patch describes; `total_frames` is the render's length (the ramp spans it); a WAV
// source takes its samples from `wav_files`. Throws HostError as WavFiles::Channel does.
std::unique_ptr<SignalSource> MakeSource(const PatchSource& source, double sample_rate, int64_t total_frames,
                                         const std::string& patch_name, WavFiles& wav_files);

}  // namespace vk::host
