// ZR_Phaser: eight all-pass sections swept together by a triangle LFO on an octave scale, with a small
// feedback path; the wet signal is added to half of the dry one.
#include <cmath>
#include <cstdint>

#include "dsp/math/clamp.h"
#include "dsp/math/constants.h"
#include "dsp/math/exp2.h"
#include "dsp/mod/table_lfo.h"
#include "dsp/signal/signal_limits.h"
#include "effects/allpass_chain.h"
#include "effects/effect_shell.h"
#include "effects/lfo_tables.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::fx {

class Phaser : public EffectShell<Phaser> {
  // The control pins' buffers ("In" and "Out" are the shell's), before the table that binds them.
  float* rate_pin_ = nullptr;
  float* depth_pin_ = nullptr;
  float* feedback_pin_ = nullptr;
  float* amount_pin_ = nullptr;

 public:
  static constexpr ModuleDescription kDescription{"ZR_Phaser", "ZR_Phaser",
                                                  "ZR Phaser - an eight-stage swept all-pass phaser.\n\n"
                                                  "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kRate = 1, kDepth, kFeedback, kAmount, kOut, kPinCount };
  using Pins = PinRows<Phaser>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Bind<&Phaser::in_>(kIn, {"In", DIR_IN, DT_FSAMPLE, "0"}),
      // 0.0625 Hz at 0 V to 8 Hz at 10 V, 7 octaves
      Pins::Bind<&Phaser::rate_pin_>(kRate, {"Phaser Rate", DIR_IN, DT_FSAMPLE, "0"}),
      // 0 V: 500 Hz; 10 V: sweep 15.6 Hz to 15.9 kHz
      Pins::Bind<&Phaser::depth_pin_>(kDepth, {"Phaser Depth", DIR_IN, DT_FSAMPLE, "0"}),
      // 0.01 at 0 V, rising to 0.04 at 7.5 V and above
      Pins::Bind<&Phaser::feedback_pin_>(kFeedback, {"Phaser Feedback", DIR_IN, DT_FSAMPLE, "0"}),
      // wet gain v / 2; below 0.5 V the input passes
      Pins::Bind<&Phaser::amount_pin_>(kAmount, {"Phaser Amount", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Phaser::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}));
  static constexpr float kSilenceThreshold = 0.0001f;
  static constexpr int32_t kSilenceLimit = 1000;
  static constexpr double kBypassBelow = 0.025;  // wet gain: 0.5 V on "Phaser Amount"
  // The chain passes 0 Hz with a gain of 22.8, so a feedback beyond 1 / 22.8 (above 8.5 V) would grow
  // without end; it is held at 0.04 (7.5 V), a loop gain of 0.91.
  static constexpr float kMaxFeedback = 0.04f;
  // A sweep that changes the sections' coefficients too far or too often pumps energy into them although
  // each frozen set is stable (the direct form keeps the past samples of the old coefficients): at 25 V
  // the LFO runs at 11.6 kHz and jumps across the sweep every sample, at 30 V its step of 1070 degrees
  // aliases to -10 degrees a sample, and from about 1.2 kHz on (above 20 V) the sweep meets the chain's
  // parametric resonance. Two limits keep every control inside what the sections follow: the LFO runs
  // at most kMaxRateHz (17.1 V), and steps at most one table entry a sample, fewer when the depth is
  // beyond 10 V, so the sweep position never moves faster than a 10 V sweep stepping one entry a
  // sample (kMaxSweepStep). Within 0 to 10 V neither limit is reached at sample rates from 2880 Hz up.
  static constexpr double kMaxRateHz = 256.0;
  static constexpr double kMaxSweepStep = 0.5 * 0.0111;  // the sweep's change per table entry at 10 V depth
  // A new depth moves the whole sweep at once: set while the chain rings (every 64 samples in the range
  // test) it jumped the coefficients across the sweep and pumped the chain to 3 to 5 kV from a 10 V
  // input. The depth therefore glides to a new value by at most kMaxDepthPerSecond, the speed of the
  // fastest 0 to 10 V sweep (8 Hz over 2 x 0.998 of the table twice a cycle at depth 0.5: 16 a second;
  // 0 to 10 V in 31 ms), and by at most half a 10 V sweep's step a sample (below 5.8 kHz sample rate).
  // The limit is in time, not samples: the sections ring for a time, and a glide of a fixed step a
  // sample still pumped the chain at 192 kHz. A depth set while the chain is at rest (at open, or before
  // any sound) applies at once: no past sample carries the old coefficients. Steady settings never glide.
  static constexpr double kMaxDepthStep = 0.5 * kMaxSweepStep;
  static constexpr double kMaxDepthPerSecond = 16.0;
  // A last resort: a larger chain output restarts the chain from silence.
  static constexpr float kRunaway = 1.0e8f;

  Phaser(HostCallback callback, int32_t host_handle) : EffectShell(callback, host_handle, kContract) {}

  void Init() {
    lfo_.Init(&TriangleTable());
    angular_step_ = static_cast<float>(dsp::kTwoPi / sample_rate_);
    depth_step_ = static_cast<float>(std::fmin(kMaxDepthStep, kMaxDepthPerSecond / sample_rate_));
    chain_.Reset();
    feedback_sample_ = 0.0f;
    last_sweep_ = 0.0f;
    UpdateCentre(0.5f);
  }

  void OnNewInput() { lfo_.Reset(); }

  void OnControl(int32_t pin) {
    switch (pin) {
      case kAmount:
        SetWetGain(Control(kAmount) / 2.0f);
        break;
      case kRate:
        rate_hz_ = dsp::Exp2(7.0 * Control(kRate)) * 0.0625;
        ApplyRate();
        break;
      case kFeedback: {
        feedback_ = dsp::Clamp(Control(kFeedback) * 0.04f + 0.01f, -kMaxFeedback, kMaxFeedback);
        break;
      }
      case kDepth:
        depth_target_ = Control(kDepth) / 2.0f;
        if (chain_.AtRest() && feedback_sample_ == 0.0f) depth_ = depth_target_;
        ApplyRate();  // the sweep speed limit depends on the depth
        break;
      default:
        break;
    }
  }

  // A pass at a time: the halved input as the chain takes it (limited) first, then the samples in runs
  // of one sweep position, each run's coefficients set before it. A run's loop holds the chain, the
  // feedback and the LFO, and nothing that calls out, so the values carried from one sample to the
  // next stay in registers. While the depth glides, and through a pass whose input goes beyond the
  // signal limits, the samples run one at a time.
  void Render(const float* in, float* out, int32_t frames) {
    while (frames > 0) {
      const int32_t n = frames < kPass ? frames : kPass;
      int beyond = 0;
      for (int32_t t = 0; t < n; t += 4) {  // x / 2 is x * 0.5 exactly; the tail past n is never read
        const __m128 half = _mm_mul_ps(LoadUpTo(in + t, n - t), _mm_set1_ps(0.5f));
        beyond |= _mm_movemask_ps(
            _mm_cmpnle_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), half), _mm_set1_ps(dsp::kSignalLimit)));
        _mm_storeu_ps(chain_in_ + t, dsp::SafeSignal4(half));
      }
      int32_t t = 0;
      if (beyond != 0 || depth_ != depth_target_) t = RenderEach(in, out, n, beyond != 0);
      if (t < n) {
        float sweep = lfo_.NextBelowTurn() * depth_ + 0.5f;
        while (t < n) {
          UpdateCentre(sweep);
          t = RunChain(in, out, t, n, sweep);
        }
      }
      in += n;
      out += n;
      frames -= n;
    }
  }

 private:
  // Samples one at a time from the first: all n of them when `beyond` (the pass holds an input beyond
  // the signal limits), else while the depth glides. Answers the first sample left. An input beyond the
  // limits (a NaN, an infinity, or beyond +-200 kV) restarts the chain from silence and enters it as 0:
  // limited and fed in, such a burst filled the chain with energy that its slowest sweep positions
  // (15.6 Hz, where the feedback loop passes 0 Hz at a gain of 0.91) took seconds to lose.
  int32_t RenderEach(const float* in, float* out, int32_t n, bool beyond) {
    int32_t t = 0;
    for (; t < n && (beyond || depth_ != depth_target_); ++t) {
      if (beyond && !(std::fabs(in[t] * 0.5f) <= dsp::kSignalLimit)) {
        chain_.Reset();
        feedback_sample_ = 0.0f;
        chain_in_[t] = 0.0f;
      }
      depth_ = Glide(depth_, depth_target_, depth_step_);
      float sweep = lfo_.NextBelowTurn() * depth_ + 0.5f;
      UpdateCentre(sweep);
      RunChain(in, out, t, t + 1, sweep);
    }
    ApplyRate();  // the depth may have reached its target
    return t;
  }

  // The LFO at the rate asked for, held within kMaxRateHz and the step that keeps the sweep position's
  // change a sample within kMaxSweepStep (one table entry for depths up to 10 V).
  void ApplyRate() {
    const double sweep_per_degree = 0.0111 * std::fmax(std::fabs(static_cast<double>(depth_)),
                                                       std::fabs(static_cast<double>(depth_target_)));
    const double max_step = sweep_per_degree > kMaxSweepStep ? kMaxSweepStep / sweep_per_degree : 1.0;
    const double highest = std::fmin(kMaxRateHz, max_step * sample_rate_ / 360.0);
    lfo_.SetRate(rate_hz_ < highest ? rate_hz_ : highest, sample_rate_);
  }

  // The depth one glide step closer to the target, reaching it exactly.
  static float Glide(float depth, float target, float step) {
    if (depth < target) return target - depth > step ? depth + step : target;
    return depth - target > step ? depth - step : target;
  }

  // The centre frequency 500 Hz x 2^(10u - 5) for the sweep position u: 15.625 Hz at 0, 16 kHz at 1.
  void UpdateCentre(float sweep) {
    if (sweep == last_sweep_) return;
    last_sweep_ = sweep;
    centre_hz_ = static_cast<float>(500.0 * dsp::Exp2(10.0 * sweep - 5.0));
    chain_.SetCentre(centre_hz_, angular_step_);
  }

  // Samples from t on, whose sweep position `sweep` the coefficients are set for, while the sweep stays
  // there (the rate is held below a table entry a sample, so the LFO wraps with one subtraction).
  // Answers the first sample left, n or one whose new position it leaves in `sweep`.
  int32_t RunChain(const float* in, float* out, int32_t t, int32_t n, float& sweep) {
    const float wet_gain = wet_gain_, feedback = feedback_, depth = depth_;
    float feedback_sample = feedback_sample_;
    dsp::TableLfo lfo = lfo_;
    for (;;) {
      float acc = chain_.Process(chain_in_[t] + feedback_sample);
      if (!(std::fabs(acc) <= kRunaway)) {
        chain_.Reset();
        acc = 0.0f;
      }
      feedback_sample = acc * feedback;
      out[t] = in[t] / 2.0f + acc * wet_gain;
      if (++t == n) break;
      const float next = lfo.NextBelowTurn() * depth + 0.5f;
      if (next != sweep) {
        sweep = next;
        break;
      }
    }
    feedback_sample_ = feedback_sample;
    lfo_ = lfo;
    return t;
  }

  // Four samples from `in`, or the `left` (1 to 3) there are and zeros.
  static __m128 LoadUpTo(const float* in, int32_t left) {
    if (left >= 4) return _mm_loadu_ps(in);
    float x[4] = {};
    for (int32_t i = 0; i < left; ++i) x[i] = in[i];
    return _mm_loadu_ps(x);
  }

  static constexpr int32_t kPass = 256;  // samples a pass
  dsp::TableLfo lfo_;
  AllPassChain chain_;
  float chain_in_[kPass + 4] = {};  // the halved, limited input of a pass
  float angular_step_ = 0.0f;       // radians per sample per hertz
  float feedback_ = 0.01f;
  float depth_ = 0.0f;         // the depth the sweep runs at
  float depth_target_ = 0.0f;  // the depth "Phaser Depth" asks for
  float depth_step_ = 0.0f;    // the glide's largest change of the depth a sample
  double rate_hz_ = 0.0625;    // the LFO rate "Phaser Rate" asks for
  float last_sweep_ = 0.0f;
  float centre_hz_ = 500.0f;
  float feedback_sample_ = 0.0f;
};

}  // namespace vk::fx

VK_EXPORT_MODULE(vk::fx::Phaser)
