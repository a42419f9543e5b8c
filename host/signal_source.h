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

// The WAV files the sources of one patch read, in two steps: Channel checks a source's file from its
// header alone (no samples read), Load then reads the samples. Each file is read once, only its frames a
// render of the given length plays, and each of its channels is kept once, shared by every source that
// plays it (50 sources on one file take one copy, not 50).
class WavFiles {
 public:
  // One channel that Load reads: the first source that asked for it names it.
  struct Need {
    std::string where;  // the source's field, "sources[N]"
    uint64_t bytes;
  };

  // The samples of `source`'s channel, filled by Load: `frames` at most (the render's length). Throws
  // HostError naming the source for an unreadable file, a missing channel or a rate mismatch.
  std::shared_ptr<const std::vector<float>> Channel(const PatchSource& source, double sample_rate,
                                                    int64_t frames, const std::string& patch_name);
  // What Load will take, one entry per file and channel, in the order the sources asked.
  const std::vector<Need>& Needs() const { return needs_; }
  // Reads the samples of every channel asked for; throws HostError naming the source.
  void Load(const std::string& patch_name);

 private:
  struct File {
    std::filesystem::path path;  // as the first source names it
    std::string where;           // that source's field
    int32_t sample_rate = 0;
    int32_t channels = 0;
    int64_t frames = 0;  // the frames read: the file's, at most the render's
    std::map<int32_t, std::shared_ptr<std::vector<float>>> read;  // by channel
  };
  std::map<std::filesystem::path, File> files_;  // by resolved path
  std::vector<Need> needs_;
};

// Makes the source a patch describes; `total_frames` is the render's length (the ramp spans it); a WAV
// source takes its samples from `wav_files`. Throws HostError as WavFiles::Channel does.
std::unique_ptr<SignalSource> MakeSource(const PatchSource& source, double sample_rate, int64_t total_frames,
                                         const std::string& patch_name, WavFiles& wav_files);

}  // namespace vk::host
