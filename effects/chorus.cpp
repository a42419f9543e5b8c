// ZR_Chorus: three voices, each a ring read at a distance that its own sine LFO sweeps; the three LFOs
// run at 1, 1.2 and 1.4 times one rate. The voices, scaled by the amount, join half of the dry signal.
#include <array>
#include <cstdint>

#include "dsp/math/exp2.h"
#include "dsp/signal/signal_limits.h"
#include "effects/chorus_voices.h"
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
  static constexpr int kVoices = ChorusVoices::kVoices;
  static constexpr std::array<float, kVoices> kExtraMs{0.0f, 3.0f, 7.0f};    // ring length beyond d
  static constexpr std::array<double, kVoices> kBaseHz{0.125, 0.15, 0.175};  // LFO rates at 0 V

  Chorus(HostCallback callback, int32_t host_handle) : EffectShell(callback, host_handle, kContract) {}

  void Init() { voices_.Init(&RaisedSineTable()); }

  void OnNewInput() { voices_.Restart(); }

  void OnControl(int32_t pin) {
    switch (pin) {
      case kAmount:
        SetWetGain(Control(kAmount));
        break;
      case kRate: {
        const double octaves = dsp::Exp2(5.0 * Control(kRate));
        for (int i = 0; i < kVoices; ++i) voices_.SetRate(i, octaves * kBaseHz[i], sample_rate_);
        break;
      }
      case kDelay: {
        const float ms = Control(kDelay) * 70.0f + 10.0f;
        for (int i = 0; i < kVoices; ++i)
          voices_.SetLength(i, Samples((ms + kExtraMs[i]) * sample_rate_ * 0.001f));
        break;
      }
      case kDepth:
        voices_.SetDepth(Control(kDepth) * 0.005f * sample_rate_);
        break;
      default:
        break;
    }
  }

  // A pass at a time: the input as the rings take it, the three voices added up, then the mix.
  void Render(const float* in, float* out, int32_t frames) {
    const __m128 half = _mm_set1_ps(0.5f), wet_gain = _mm_set1_ps(wet_gain_);  // x 0.5 is / 2 exactly
    while (frames > 0) {
      const int32_t n = frames < ChorusVoices::kMaxFrames ? frames : ChorusVoices::kMaxFrames;
      const int32_t quads = n & ~3;
      for (int32_t t = 0; t < quads; t += 4)
        _mm_storeu_ps(ring_in_ + t, dsp::SafeSignal4(_mm_loadu_ps(in + t)));
      for (int32_t t = quads; t < n; ++t) ring_in_[t] = dsp::SafeSignal(in[t]);
      voices_.Render(ring_in_, wet_, n);
      for (int32_t t = 0; t < quads; t += 4) {
        const __m128 mix =
            _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(in + t), half), _mm_mul_ps(_mm_loadu_ps(wet_ + t), wet_gain));
        _mm_storeu_ps(out + t, mix);
      }
      for (int32_t t = quads; t < n; ++t) out[t] = in[t] / 2.0f + wet_[t] * wet_gain_;
      in += n;
      out += n;
      frames -= n;
    }
  }

 private:
  // A length in samples, truncated toward zero; the voice limits it to its ring.
  static int32_t Samples(float samples) {
    if (samples < 0.0f) return 0;
    return samples < static_cast<float>(ChorusVoice::kRingSize) ? static_cast<int32_t>(samples)
                                                                : ChorusVoice::kRingSize;
  }

  ChorusVoices voices_;
  float ring_in_[ChorusVoices::kMaxFrames] = {};  // the input as the rings take it
  float wet_[ChorusVoices::kMaxFrames] = {};      // y0 + y1 + y2
};

}  // namespace vk::fx

VK_EXPORT_MODULE(vk::fx::Chorus)
