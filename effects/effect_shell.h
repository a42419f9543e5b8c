// The shell round the phaser, chorus and reverb: one audio input "In" (pin 0), control inputs read when
// their status changes, one audio output, and the silence watch that winds the module down to sleep.
#pragma once

#include <cstdint>

#include "countdown_module.h"
#include "denormals.h"
#include "signal_limits.h"
#include "silence_watch.h"

namespace vk::fx {

// Sample rates outside this range are taken as its nearest end; a rate that is not a number as 44.1 kHz.
inline constexpr float kMinSampleRate = 1000.0f;
inline constexpr float kMaxSampleRate = 768000.0f;

inline float SafeSampleRate(float rate) {
  if (rate != rate) return 44100.0f;
  return rate < kMinSampleRate ? kMinSampleRate : (rate > kMaxSampleRate ? kMaxSampleRate : rate);
}

// Derived supplies, besides its pin table and GetPinProperties (listing &in_ first and &out_ last):
//   static constexpr int32_t kOut;                the output pin
//   static constexpr float kSilenceThreshold;     a sample value
//   static constexpr int32_t kSilenceLimit;       silent samples before winding down
//   void Init();                                  set-up at open; sample_rate_ is valid
//   void OnNewInput();                            the reset on a status change of "In"
//   void OnControl(int32_t pin);                  re-reads one control and what depends on it
//   void Render(const float* in, float* out, int32_t frames);
template <class Derived>
class EffectShell : public CountdownModule<Derived> {
 public:
  static constexpr int32_t kIn = 0;

  EffectShell(HostCallback callback, int32_t host_handle, const ContractProfile& contract)
      : CountdownModule<Derived>(callback, host_handle, contract) {}

  void Open() override {
    SEModule_base::Open();
    this->InstallMain();
    sample_rate_ = SafeSampleRate(this->SampleRate());
    silence_.Reset();
    self().Init();
    this->SetOutputStatus(ST_RUN);
  }

  // Any status of "In", a disconnection's ST_STATIC included, starts the effect running again.
  void OnPlugStateChange(SEPin* pin) override {
    if (pin->Index() == kIn) {
      silence_.Reset();
      self().OnNewInput();
      this->SetOutputStatus(ST_RUN);
    } else {
      self().OnControl(pin->Index());
    }
  }

  // The main processing: the effect's samples, then the silence watch over them.
  void Main(int32_t offset, int32_t frames) {
    if (in_ == nullptr || out_ == nullptr) return;
    {
      dsp::FlushToZeroScope flush_to_zero;
      self().Render(in_ + offset, out_ + offset, frames);
    }
    silence_.Watch(out_ + offset, frames);
    if (silence_.Passed()) this->SetOutputStatus(ST_CHANGED);
  }

 protected:
  // A control's value at the current clock (1.0 = 10 V), limited to +-100 V.
  float Control(int32_t pin) {
    return pin < this->PinCount() ? SafeControl(this->GetPin(pin).ValueAtClock()) : 0.0f;
  }

  float* in_ = nullptr;
  float* out_ = nullptr;
  float sample_rate_ = 44100.0f;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  SilenceWatch silence_{Derived::kSilenceThreshold, Derived::kSilenceLimit};
};

}  // namespace vk::fx
