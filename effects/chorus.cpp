// ZR_Chorus: three voices, each a ring read at a distance that its own sine LFO sweeps; the three LFOs
// run at 1, 1.2 and 1.4 times one rate. The voices, scaled by the amount, join half of the dry signal.
#include <array>
#include <cstdint>

#include "chorus_voice.h"
#include "effect_shell.h"
#include "exp2.h"
#include "exports.h"
#include "pin_table.h"
#include "table_lfo.h"

namespace vk::fx {

class Chorus : public EffectShell<Chorus> {
 public:
  static constexpr ModuleDescription kDescription{"ZR_Chorus", "ZR_Chorus",
                                                  "ZR Chorus - a three-voice modulated-delay chorus.\n\n"
                                                  "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kRate = 1, kDepth = 2, kDelay = 3, kAmount = 4, kOut = 5 };
  static constexpr std::array<PinSpec, 6> kPins{{
      {"In", DIR_IN, DT_FSAMPLE, "0"},
      {"Chorus Rate", DIR_IN, DT_FSAMPLE, "0"},    // voice 0: 0.125 Hz at 0 V to 4 Hz at 10 V
      {"Chorus Depth", DIR_IN, DT_FSAMPLE, "0"},   // sweep 0 to 2 x 5 ms at 10 V
      {"Chorus Delay", DIR_IN, DT_FSAMPLE, "0"},   // ring lengths from 10 ms at 0 V to 80 ms at 10 V
      {"Chorus Amount", DIR_IN, DT_FSAMPLE, "0"},  // wet gain v; below 0.25 V the input passes
      {"Out", DIR_OUT, DT_FSAMPLE},
  }};
  static constexpr float kSilenceThreshold = 0.0001f;
  static constexpr int32_t kSilenceLimit = 1000;
  static constexpr int kVoices = 3;
  static constexpr std::array<float, kVoices> kExtraMs{0.0f, 3.0f, 7.0f};    // ring length beyond d
  static constexpr std::array<double, kVoices> kBaseHz{0.125, 0.15, 0.175};  // LFO rates at 0 V

  Chorus(HostCallback callback, int32_t host_handle) : EffectShell(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return DescribePin(kPins, index, properties,
                       {&in_, &rate_pin_, &depth_pin_, &delay_pin_, &amount_pin_, &out_});
  }

  void Init() {
    for (int i = 0; i < kVoices; ++i) {
      lfo_[i].Init(&RaisedSineTable());
      voice_[i].Reset();
    }
    for (int32_t pin : {kDelay, kAmount, kRate, kDepth}) OnControl(pin);
  }

  void OnNewInput() {
    for (TableLfo& lfo : lfo_) lfo.Reset();
  }

  void OnControl(int32_t pin) {
    switch (pin) {
      case kAmount:
        amount_ = Control(kAmount);
        enabled_ = static_cast<double>(amount_) >= 0.025;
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
    if (!enabled_) {
      while (frames--) *out++ = *in++;
      return;
    }
    while (frames--) {
      const float x = *in++;
      const float ring_in = SafeSignal(x);
      float wet = 0.0f;
      for (int i = 0; i < kVoices; ++i) {
        voice_[i].SetDelay(static_cast<int32_t>(lfo_[i].Next() * depth_));
        wet += voice_[i].Step(ring_in);
      }
      *out++ = x / 2.0f + wet * amount_;
    }
  }

 private:
  // A length in samples, truncated toward zero; the voice limits it to its ring.
  static int32_t Samples(float samples) {
    if (samples < 0.0f) return 0;
    return samples < static_cast<float>(ChorusVoice::kRingSize) ? static_cast<int32_t>(samples)
                                                                : ChorusVoice::kRingSize;
  }

  float* rate_pin_ = nullptr;
  float* depth_pin_ = nullptr;
  float* delay_pin_ = nullptr;
  float* amount_pin_ = nullptr;

  std::array<TableLfo, kVoices> lfo_;
  std::array<ChorusVoice, kVoices> voice_;
  float amount_ = 0.0f;
  bool enabled_ = false;
  float depth_ = 0.0f;  // samples
};

}  // namespace vk::fx

VK_EXPORT_MODULE(vk::fx::Chorus)
