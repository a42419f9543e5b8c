// Generated signals that a patch feeds into audio inputs. Each adds its samples for frames
// [first, first + count) of the render to a buffer, so several sources on one input sum.
#pragma once

#include <cstdint>
#include <memory>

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

// Makes the source a patch describes; `total_frames` is the render's length (the ramp spans it). Throws
// HostError naming the source for an unreadable WAV file, a missing channel or a rate mismatch.
std::unique_ptr<SignalSource> MakeSource(const PatchSource& source, double sample_rate, int64_t total_frames,
                                         const std::string& patch_name);

}  // namespace vk::host
