// The auto-sleeper, for one or two channels: audio passes through unchanged while its level is watched;
// once it has stayed below the threshold for the hold time the outputs are announced as no longer
// changing (so the modules they feed may sleep), and the first sample at the threshold announces them
// streaming again. While the inputs do not stream the outputs are silent and the module sleeps.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "framework/routines.h"
#include "framework/se_module_base.h"
#include "framework/settle_countdown.h"
#include "idle/quiet_watch.h"

namespace vk::idle {

// Samples in `time_ms` milliseconds: factor x time in single precision, truncated toward zero. A product
// outside the 32-bit range, or NaN, gives 2^31 (the processor's answer to such a conversion), a
// negative one its two's complement: holds so long that they are never reached in practice. 0 gives 1.
inline uint32_t HoldSamples(float samples_per_ms, float time_ms) {
  const float samples = samples_per_ms * time_ms;
  const int32_t whole =
      samples >= -2147483648.0f && samples < 2147483648.0f ? static_cast<int32_t>(samples) : INT32_MIN;
  return whole != 0 ? static_cast<uint32_t>(whole) : 1u;
}

// Derived holds the pin table, in this order: the kChannels inputs, "Time (ms)", the kChannels outputs,
// "Threshold (dB)", bound to in_[...], time_ms_, out_[...] and threshold_db_.
// One channel watches |input| against 10^(dB/20); two channels watch |left| + |right| (summed in single
// precision) against twice that. The magnitudes are summed, not the samples: a loud signal whose channels
// are in opposite phase (|left + right| near 0) still counts as sound, so the modules downstream are
// never told that a signal they pass on has settled.
template <class Derived, int32_t kChannels>
class Autosleeper : public SEModule_base {
  static_assert(kChannels == 1 || kChannels == 2);

 public:
  static constexpr int32_t kTime = kChannels;
  static constexpr int32_t kFirstOut = kChannels + 1;
  static constexpr int32_t kThreshold = 2 * kChannels + 1;

  Autosleeper(HostCallback callback, int32_t host_handle) : SEModule_base(callback, host_handle) {}

  void Open() override {
    SEModule_base::Open();
    SetProcessRoutine(Process<Autosleeper, &Autosleeper::PassThrough>());
    watch_.Reset();
    if constexpr (kChannels == 1) {
      samples_per_ms_ = static_cast<float>(static_cast<double>(SampleRate()) * 0.001);
    } else {
      samples_per_ms_ = SampleRate() * 0.001f;
    }
    UpdateThreshold();
    AnnounceOutputs(ST_RUN);
  }

  // Every status change announces the inputs' status on the outputs; the quiet count goes on.
  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() == kThreshold) UpdateThreshold();
    const int32_t status = InputStatus();
    AnnounceOutputs(status);
    if (status >= ST_RUN) {
      // The outputs are announced streaming now: a signal still quiet is announced changed again by
      // the next quiet sample, instead of the downstream modules staying awake until sound returns.
      watch_.Rearm();
      SetProcessRoutine(Process<Autosleeper, &Autosleeper::PassThrough>());
    } else {
      settle_.Arm(BlockSize());
      SetProcessRoutine(Process<Autosleeper, &Autosleeper::Silence>());
    }
  }

  // Copies the inputs to the outputs and announces the turns between quiet and loud.
  void PassThrough(int32_t offset, int32_t frames) {
    watch_.SetHold(HoldSamples(samples_per_ms_, time_ms_));
    for (int32_t c = 0; c < kChannels; ++c) {
      if (in_[c] == nullptr) return;  // a pin the host did not make has no buffer
      if (out_[c] != nullptr) std::memcpy(out_[c] + offset, in_[c] + offset, sizeof(float) * frames);
    }
    const float* left = in_[0] + offset;
    const float* right = in_[kChannels - 1] + offset;
    for (int32_t done = 0; done < frames;) {
      QuietWatch::Change change;
      done += watch_.ScanSamples<kChannels>(left + done, right + done, frames - done, change);
      if (change == QuietWatch::Change::kQuiet) AnnounceOutputs(ST_CHANGED);
      if (change == QuietWatch::Change::kLoud) AnnounceOutputs(ST_RUN);
    }
  }

  // While the inputs do not stream: silent outputs, then the sleep request after one block size.
  void Silence(int32_t offset, int32_t frames) {
    for (float* out : out_) {
      if (out != nullptr) std::memset(out + offset, 0, sizeof(float) * frames);
    }
    if (settle_.Count(frames)) Sleep();
  }

  const QuietWatch& Watch() const { return watch_; }

 protected:
  float* in_[kChannels] = {};
  float time_ms_ = 1.0f;
  float* out_[kChannels] = {};
  float threshold_db_ = -120.0f;

 private:
  void UpdateThreshold() {
    const double linear = std::pow(10.0, static_cast<double>(threshold_db_) / 20.0);
    watch_.SetThreshold(kChannels == 1 ? linear : 2.0 * linear);
  }

  // The highest status among the inputs; an input the host did not make counts as static.
  int32_t InputStatus() {
    int32_t status = ST_STATIC;
    for (int32_t c = 0; c < kChannels && c < PinCount(); ++c) {
      if (GetPin(c).Status() > status) status = GetPin(c).Status();
    }
    return status;
  }

  // Each output in pin order, each at a freshly fetched clock.
  void AnnounceOutputs(int32_t status) {
    for (int32_t pin = kFirstOut; pin < kFirstOut + kChannels && pin < PinCount(); ++pin) {
      GetPin(pin).TransmitStatus(SampleClock(), status);
    }
  }

  QuietWatch watch_;
  float samples_per_ms_ = 44.1f;
  SettleCountdown settle_;  // one block of silence once the inputs stop streaming, then the sleep
};

}  // namespace vk::idle
