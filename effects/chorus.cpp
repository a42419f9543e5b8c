// ZR_Chorus: three voices, each a ring read at a distance that its own sine LFO sweeps; the three LFOs
// run at 1, 1.2 and 1.4 times one rate. The voices, scaled by the amount, join half of the dry signal.
#include <array>
#include <cstdint>

#include "dsp/math/exp2.h"
#include "dsp/mod/table_lfo.h"
#include "effects/chorus_voice.h"
#include "effects/effect_shell.h"
#include "effects/lfo_tables.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::fx {

class Chorus : public EffectShell<Chorus> {
  // The control pins' buffers ("In" and "Out" are the shell's), before the table that binds them.
  float* rate_pin_ = nullptr;
  float* depth_pin_ = nullptr;
  float* delay_pin_ = nullptr;
  float* amount_pin_ = nullptr;

 public:
  static constexpr ModuleDescription kDescription{"ZR_Chorus", "ZR_Chorus",
                                                  "ZR Chorus - a three-voice modulated-delay chorus.\n\n"
                                                  "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kRate = 1, kDepth, kDelay, kAmount, kOut, kPinCount };
  using Pins = PinRows<Chorus>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Bind<&Chorus::in_>(kIn, {"In", DIR_IN, DT_FSAMPLE, "0"}),
      // voice 0: 0.125 Hz at 0 V to 4 Hz at 10 V
      Pins::Bind<&Chorus::rate_pin_>(kRate, {"Chorus Rate", DIR_IN, DT_FSAMPLE, "0"}),
      // sweep 0 to 2 x 5 ms at 10 V
      Pins::Bind<&Chorus::depth_pin_>(kDepth, {"Chorus Depth", DIR_IN, DT_FSAMPLE, "0"}),
      // ring lengths from 10 ms at 0 V to 80 ms at 10 V
      Pins::Bind<&Chorus::delay_pin_>(kDelay, {"Chorus Delay", DIR_IN, DT_FSAMPLE, "0"}),
      // wet gain v; below 0.25 V the input passes
      Pins::Bind<&Chorus::amount_pin_>(kAmount, {"Chorus Amount", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Chorus::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}));
  static constexpr float kSilenceThreshold = 0.0001f;
  static constexpr int32_t kSilenceLimit = 1000;
  static constexpr double kBypassBelow = 0.025;  // wet gain: 0.25 V on "Chorus Amount"
  static constexpr int kVoices = 3;
  static constexpr std::array<float, kVoices> kExtraMs{0.0f, 3.0f, 7.0f};    // ring length beyond d
  static constexpr std::array<double, kVoices> kBaseHz{0.125, 0.15, 0.175};  // LFO rates at 0 V

  Chorus(HostCallback callback, int32_t host_handle) : EffectShell(callback, host_handle, kContract) {}

  void Init() {
    for (int i = 0; i < kVoices; ++i) {
      lfo_[i].Init(&RaisedSineTable());
      voice_[i].Reset();
    }
  }

  void OnNewInput() {
    for (dsp::TableLfo& lfo : lfo_) lfo.Reset();
  }

  void OnControl(int32_t pin) {
    switch (pin) {
      case kAmount:
        SetWetGain(Control(kAmount));
        break;
      case kRate: {
        const double octaves = dsp::Exp2(5.0 * Control(kRate));
        for (int i = 0; i < kVoices; ++i) lfo_[i].SetRate(octaves * kBaseHz[i], sample_rate_);
        break;
      }
      case kDelay: {
        const float ms = Control(kDelay) * 70.0f + 10.0f;
        for (int i = 0; i < kVoices; ++i)
          voice_[i].SetLength(Samples((ms + kExtraMs[i]) * sample_rate_ * 0.001f));
        break;
      }
      case kDepth:
        depth_ = Control(kDepth) * 0.005f * sample_rate_;
        break;
      default:
        break;
    }
  }

  void Render(const float* in, float* out, int32_t frames) {
    const float wet_gain = wet_gain_;
    while (frames--) {
      const float x = *in++;
      const float ring_in = dsp::SafeSignal(x);
      float wet = 0.0f;
      for (int i = 0; i < kVoices; ++i) {
        voice_[i].SetDelay(static_cast<int32_t>(lfo_[i].Next() * depth_));
        wet += voice_[i].Step(ring_in);
      }
      *out++ = x / 2.0f + wet * wet_gain;
    }
  }

 private:
  // A length in samples, truncated toward zero; the voice limits it to its ring.
  static int32_t Samples(float samples) {
    if (samples < 0.0f) return 0;
    return samples < static_cast<float>(ChorusVoice::kRingSize) ? static_cast<int32_t>(samples)
                                                                : ChorusVoice::kRingSize;
  }

  std::array<dsp::TableLfo, kVoices> lfo_;
  std::array<ChorusVoice, kVoices> voice_;
  float depth_ = 0.0f;  // samples
};

}  // namespace vk::fx

VK_EXPORT_MODULE(vk::fx::Chorus)
