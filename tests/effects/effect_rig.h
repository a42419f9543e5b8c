// A loaded effect library with one scripted host round an instance of it: controls are set the way the
// host sets them (the pin's buffer filled, then a status event), input is written block by block.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/module_library.h"
#include "tests/support/scripted_host.h"

namespace vk::test {

class EffectRig {
 public:
  explicit EffectRig(const std::string& file_base, float sample_rate = 44100.0f, int32_t block = 1024)
      : block_(block) {
    std::string error;
    library_ = host::ModuleLibrary::Load(ModulePath(file_base), error);
    if (library_ == nullptr) {
      ADD_FAILURE() << error;
      return;
    }
    host_.Create(library_->MakeModule());
    host_.Open(sample_rate, block);
    out_ = host_.DspPin("Out");
  }

  bool loaded() const { return library_ != nullptr; }
  ScriptedHost& host() { return host_; }
  host::ModuleLibrary& library() { return *library_; }
  int32_t block() const { return block_; }

  // Sets a control to `volts` (a sample of volts / 10) and delivers its status change.
  void Set(const std::string& pin, float volts, int32_t status = ST_CHANGED) {
    const int32_t index = host_.DspPin(pin);
    ASSERT_GE(index, 0) << pin;
    host_.Fill(index, volts / 10.0f);
    host_.DeliverStatus(index, status);
  }
  void InputStatus(int32_t status) { host_.DeliverStatus(0, status); }

  // Runs `frames` samples in calls of at most one block, with in(n) as the input sample n counted from
  // the first call of this rig; answers the output.
  std::vector<float> Run(int32_t frames, const std::function<float(int64_t)>& in) {
    std::vector<float> out;
    while (frames > 0) {
      const int32_t n = frames < block_ ? frames : block_;
      float* buffer = host_.Buffer(0);
      for (int32_t i = 0; i < n; ++i) buffer[i] = in(sample_ + i);
      host_.Process(0, n);
      const float* o = host_.Buffer(out_);
      out.insert(out.end(), o, o + n);
      sample_ += n;
      frames -= n;
    }
    return out;
  }
  std::vector<float> Run(int32_t frames, float constant) {
    return Run(frames, [constant](int64_t) { return constant; });
  }

 private:
  std::unique_ptr<host::ModuleLibrary> library_;
  ScriptedHost host_;
  int32_t block_;
  int32_t out_ = -1;
  int64_t sample_ = 0;
};

// A saw of `hz` at 44.1 kHz between -amplitude and +amplitude: a signal with every harmonic.
inline float Saw(int64_t n, double hz = 110.0, float amplitude = 0.5f) {
  const double cycle = std::fmod(static_cast<double>(n) * hz / 44100.0, 1.0);
  return static_cast<float>(amplitude * (2.0 * cycle - 1.0));
}

inline bool AllFinite(const std::vector<float>& v) {
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

}  // namespace vk::test
