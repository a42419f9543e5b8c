// ZR_Phaser: eight all-pass sections swept together by a triangle LFO on an octave scale, with a small
// feedback path; the wet signal is added to half of the dry one.
#include <array>
#include <cmath>
#include <cstdint>

#include "allpass_chain.h"
#include "effect_shell.h"
#include "exp2.h"
#include "exports.h"
#include "pin_table.h"
#include "table_lfo.h"

namespace vk::fx {

class Phaser : public EffectShell<Phaser> {
 public:
  static constexpr ModuleDescription kDescription{"ZR_Phaser", "ZR_Phaser",
                                                  "ZR Phaser - an eight-stage swept all-pass phaser.\n\n"
                                                  "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kRate = 1, kDepth = 2, kFeedback = 3, kAmount = 4, kOut = 5 };
  static constexpr std::array<PinSpec, 6> kPins{{
      {"In", DIR_IN, DT_FSAMPLE, "0"},
      {"Phaser Rate", DIR_IN, DT_FSAMPLE, "0"},      // 0.0625 Hz at 0 V to 8 Hz at 10 V, 7 octaves
      {"Phaser Depth", DIR_IN, DT_FSAMPLE, "0"},     // 0 V: 500 Hz; 10 V: sweep 15.6 Hz to 15.9 kHz
      {"Phaser Feedback", DIR_IN, DT_FSAMPLE, "0"},  // 0.01 at 0 V, rising to 0.04 at 7.5 V and above
      {"Phaser Amount", DIR_IN, DT_FSAMPLE, "0"},    // wet gain v / 2; below 0.5 V the input passes
      {"Out", DIR_OUT, DT_FSAMPLE},
  }};
  static constexpr float kSilenceThreshold = 0.0001f;
  static constexpr int32_t kSilenceLimit = 1000;
  // The chain passes 0 Hz with a gain of 22.8, so a feedback beyond 1 / 22.8 (above 8.5 V) would grow
  // without end; it is held at 0.04 (7.5 V), a loop gain of 0.91.
  static constexpr float kMaxFeedback = 0.04f;
  // Sweeps far faster or wider than the controls' range (beyond 10 V) can pump the sections' energy up
  // even though each frozen set of coefficients is stable. The chain's output never exceeds this from a
  // limited input, so a larger value restarts the chain from silence.
  static constexpr float kRunaway = 1.0e8f;

  Phaser(HostCallback callback, int32_t host_handle) : EffectShell(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return DescribePin(kPins, index, properties,
                       {&in_, &rate_, &depth_pin_, &feedback_pin_, &amount_pin_, &out_});
  }

  void Init() {
    lfo_.Init(&TriangleTable());
    angular_step_ = static_cast<float>(6.283185307 / sample_rate_);
    chain_.Reset();
    feedback_sample_ = 0.0f;
    last_sweep_ = 0.0f;
    for (int32_t pin : {kAmount, kRate, kFeedback, kDepth}) OnControl(pin);
    UpdateCentre(0.5f);
  }

  void OnNewInput() { lfo_.Reset(); }

  void OnControl(int32_t pin) {
    switch (pin) {
      case kAmount:
        amount_ = Control(kAmount) / 2.0f;
        enabled_ = static_cast<double>(amount_) >= 0.025;
        break;
      case kRate:
        lfo_.SetRate(dsp::Exp2(7.0 * Control(kRate)) * 0.0625, sample_rate_);
        break;
      case kFeedback: {
        const float feedback = Control(kFeedback) * 0.04f + 0.01f;
        feedback_ =
            feedback < -kMaxFeedback ? -kMaxFeedback : (feedback > kMaxFeedback ? kMaxFeedback : feedback);
        break;
      }
      case kDepth:
        depth_ = Control(kDepth) / 2.0f;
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
    float feedback_sample = feedback_sample_;
    while (frames--) {
      const float x = *in++ / 2.0f;
      UpdateCentre(lfo_.Next() * depth_ + 0.5f);
      float acc = chain_.Process(SafeSignal(x) + feedback_sample);
      if (!(std::fabs(acc) <= kRunaway)) {
        chain_.Reset();
        acc = 0.0f;
      }
      feedback_sample = acc * feedback_;
      *out++ = x + acc * amount_;
    }
    feedback_sample_ = feedback_sample;
  }

 private:
  // The centre frequency 500 Hz x 2^(10u - 5) for the sweep position u: 15.625 Hz at 0, 16 kHz at 1.
  void UpdateCentre(float sweep) {
    if (sweep == last_sweep_) return;
    last_sweep_ = sweep;
    centre_hz_ = static_cast<float>(500.0 * dsp::Exp2(10.0 * sweep - 5.0));
    chain_.SetCentre(centre_hz_, angular_step_);
  }

  float* rate_ = nullptr;
  float* depth_pin_ = nullptr;
  float* feedback_pin_ = nullptr;
  float* amount_pin_ = nullptr;

  TableLfo lfo_;
  AllPassChain chain_;
  float angular_step_ = 0.0f;  // radians per sample per hertz
  float amount_ = 0.0f;
  bool enabled_ = false;
  float feedback_ = 0.01f;
  float depth_ = 0.0f;
  float last_sweep_ = 0.0f;
  float centre_hz_ = 500.0f;
  float feedback_sample_ = 0.0f;
};

}  // namespace vk::fx

VK_EXPORT_MODULE(vk::fx::Phaser)
