// The shell round the phaser, chorus and reverb: one audio input "In" (pin 0), control inputs read at
// open and whenever their status changes, one audio output, the bypass below the amount threshold, and
// the silence watch that winds the module down to sleep while "In" is not streaming.
#pragma once

#include <concepts>
#include <cstdint>

#include "dsp/signal/denormals.h"
#include "dsp/signal/sample_rate_guard.h"
#include "dsp/signal/signal_limits.h"
#include "dsp/signal/silence_watch.h"
#include "framework/countdown_module.h"
#include "framework/pin_table.h"

namespace vk::fx {

// What an effect on the shell provides. Its pin table binds &E::in_ as pin 0 and &E::out_ as kOut.
template <class E>
concept Effect = requires(E& effect, int32_t pin, const float* in, float* out, int32_t frames) {
  { E::kOut } -> std::convertible_to<int32_t>;               // the audio output pin
  { E::kPins.size() } -> std::convertible_to<size_t>;        // the pin table (framework/pin_table.h)
  { E::kSilenceThreshold } -> std::convertible_to<float>;    // a sample value
  { E::kSilenceLimit } -> std::convertible_to<int32_t>;      // silent samples before winding down
  { E::kBypassBelow } -> std::convertible_to<double>;        // the wet gain below which "In" passes
  { effect.Init() } -> std::same_as<void>;                   // set-up at open; sample_rate_ is valid
  { effect.OnNewInput() } -> std::same_as<void>;             // the reset on a status change of "In"
  { effect.OnControl(pin) } -> std::same_as<void>;           // re-reads one control and what hangs on it
  { effect.Render(in, out, frames) } -> std::same_as<void>;  // the effect's samples, not bypassed
};

template <class Derived>
class EffectShell : public CountdownModule<Derived> {
 public:
  static constexpr int32_t kIn = 0;

  EffectShell(HostCallback callback, int32_t host_handle, const ContractProfile& contract)
      : CountdownModule<Derived>(callback, host_handle, contract) {
    static_assert(Effect<Derived>, "an effect on the shell provides what the Effect concept lists");
  }

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return Derived::kPins.Describe(self(), index, properties);
  }

  // Sets up at the host's sample rate, then reads every control.
  void Open() override {
    SEModule_base::Open();
    this->InstallMain();
    sample_rate_ = dsp::SafeSampleRate(this->SampleRate());
    silence_.Reset();
    self().Init();
    for (int32_t pin = 0; pin < static_cast<int32_t>(Derived::kPins.size()); ++pin) {
      if (pin != kIn && pin != Derived::kOut) self().OnControl(pin);
    }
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

  // The main processing: the effect's samples (or "In" itself while bypassed), then the silence watch,
  // which runs only while "In" is static or changed: a streaming "In" keeps the module running.
  void Main(int32_t offset, int32_t frames) {
    if (in_ == nullptr || out_ == nullptr) return;
    const float* in = in_ + offset;
    float* out = out_ + offset;
    if (rendering_) {
      dsp::FlushToZeroScope flush_to_zero;
      self().Render(in, out, frames);
    } else {
      for (int32_t n = frames; n--;) *out++ = *in++;
    }
    if (this->InputStreams(kIn)) return;
    silence_.Watch(out_ + offset, frames);
    if (silence_.Passed()) this->SetOutputStatus(ST_CHANGED);
  }

 protected:
  // A control's value at the current clock (1.0 = 10 V), limited to +-100 V.
  float Control(int32_t pin) {
    return pin < this->PinCount() ? dsp::SafeControl(this->GetPin(pin).ValueAtClock()) : 0.0f;
  }

  // Sets the wet gain; below Derived::kBypassBelow, or when the effect cannot render (storage it could
  // not allocate), "In" passes unchanged. The gain is compared in double precision with the threshold
  // as written in decimal, so the threshold means its decimal value and not the float nearest it (for
  // 0.025 and 0.05 both comparisons agree: the nearest floats lie just above).
  void SetWetGain(float gain, bool can_render = true) {
    wet_gain_ = gain;
    rendering_ = can_render && static_cast<double>(gain) >= Derived::kBypassBelow;
  }

  float* in_ = nullptr;
  float* out_ = nullptr;
  float sample_rate_ = dsp::kFallbackSampleRate;
  float wet_gain_ = 0.0f;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }

  bool rendering_ = false;
  dsp::SilenceWatch silence_{Derived::kSilenceThreshold, Derived::kSilenceLimit};
};

}  // namespace vk::fx
