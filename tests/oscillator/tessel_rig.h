// One instance of the built Tessel library round a scripted host: inputs written sample by sample from
// functions of the sample number, controls set the way the host sets them, outputs collected per run.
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

// The input pins' samples by sample number.
struct TesselInputs {
  std::function<float(int64_t)> pitch = [](int64_t) { return 0.5f; };  // 5 V: 440 Hz
  std::function<float(int64_t)> width = [](int64_t) { return 0.0f; };
  std::function<float(int64_t)> sync = [](int64_t) { return 0.0f; };
};

class TesselRig {
 public:
  enum Pin : int32_t { kPitch, kWidth, kActive, kSync, kWaveform, kOutput, kPhaseOut, kFreqScale, kCache };
  using Signal = std::function<float(int64_t)>;
  using Inputs = TesselInputs;
  struct Render {
    std::vector<float> out;
    std::vector<float> phase;
  };

  explicit TesselRig(float sample_rate = 44100.0f, int32_t block = 1024)
      : library_(Library()), block_(block) {
    if (library_ == nullptr) return;
    host_.Create(library_->MakeModule());
    host_.Open(sample_rate, block);
  }

  // Loaded once and kept for the test process, so the library's tables are made once.
  static host::ModuleLibrary* Library() {
    static const std::unique_ptr<host::ModuleLibrary> library = [] {
      std::string error;
      auto loaded = host::ModuleLibrary::Load(ModulePath("TESSEL"), error);
      if (loaded == nullptr) ADD_FAILURE() << error;
      return loaded;
    }();
    return library.get();
  }

  bool loaded() const { return library_ != nullptr; }
  ScriptedHost& host() { return host_; }
  host::ModuleLibrary& library() { return *library_; }
  int32_t block() const { return block_; }

  // Opens the way a patch starts: "Waveform" set, "Active" at `active`, every input's first status.
  void Start(int16_t waveform, float active = 1.0f, bool sync_streams = false, int16_t freq_scale = 0) {
    host_.SetInt(kWaveform, waveform);
    host_.SetInt(kFreqScale, freq_scale);
    host_.Fill(kActive, active / 10.0f);
    for (const int32_t pin : {kPitch, kWidth, kWaveform, kFreqScale, kCache})
      host_.DeliverStatus(pin, ST_STATIC);
    host_.DeliverStatus(kSync, sync_streams ? ST_RUN : ST_STATIC);
    host_.DeliverStatus(kActive, ST_STATIC);
  }
  void SetWaveform(int16_t waveform) {
    host_.SetInt(kWaveform, waveform);
    host_.DeliverStatus(kWaveform, ST_CHANGED);
  }
  void SetFreqScale(int16_t scale) {
    host_.SetInt(kFreqScale, scale);
    host_.DeliverStatus(kFreqScale, ST_CHANGED);
  }
  // "Active" at volts (0 or not), with the given status.
  void SetActive(float volts, int32_t status = ST_CHANGED) {
    host_.Fill(kActive, volts / 10.0f);
    host_.DeliverStatus(kActive, status);
  }

  // Runs `frames` samples in calls of at most `call` frames (one block by default).
  Render Run(int32_t frames, const Inputs& in = {}, int32_t call = 0) {
    if (call <= 0) call = block_;
    Render r;
    while (frames > 0) {
      const int32_t n = frames < call ? frames : call;
      for (int32_t i = 0; i < n; ++i) {
        host_.Buffer(kPitch)[i] = in.pitch(sample_ + i);
        host_.Buffer(kWidth)[i] = in.width(sample_ + i);
        host_.Buffer(kSync)[i] = in.sync(sample_ + i);
      }
      host_.Process(0, n);
      const float* out = host_.Buffer(kOutput);
      const float* phase = host_.Buffer(kPhaseOut);
      r.out.insert(r.out.end(), out, out + n);
      r.phase.insert(r.phase.end(), phase, phase + n);
      sample_ += n;
      frames -= n;
    }
    return r;
  }

  static Signal Constant(float value) {
    return [value](int64_t) { return value; };
  }

 private:
  host::ModuleLibrary* library_;
  ScriptedHost host_;
  int32_t block_;
  int64_t sample_ = 0;
};

// The mean step of "PhaseOut" per sample, in cycles (signed: a phase running backwards is negative).
inline double MeanStep(const std::vector<float>& phase, size_t from = 1) {
  double sum = 0.0;
  for (size_t i = from; i + 1 < phase.size(); ++i) {
    double d = static_cast<double>(phase[i + 1]) - phase[i];
    d -= std::round(d);
    sum += d;
  }
  return sum / static_cast<double>(phase.size() - 1 - from);
}

// The waveforms by list position.
enum Waveform : int16_t {
  kSine,
  kSawtooth,
  kRamp,
  kSquarePw,
  kPulsePw,
  kBiPulsePw,
  kTriangle,
  kVintageSaw,
  kExpSaw,
  kMorphTriangle,
  kParabola,
  kSawSquare,
  kBpfNoise,
  kWhiteNoise,
  kSawMinBlep,
  kSqrMinBlep,
  kWaveformCount
};

}  // namespace vk::test
