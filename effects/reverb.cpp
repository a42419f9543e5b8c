// ZR_Reverb: the halved input runs through two chained pre-delays; path A listens after the first, path
// B after both. Each path sums four damped feedback combs and diffuses the sum through two all-passes;
// both paths, scaled by the amount, join the full dry signal. "Reverb Time" sets every feedback and
// both pre-delays together.
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <numeric>

#include "dsp/delay/allpass.h"
#include "dsp/delay/comb.h"
#include "dsp/delay/pre_delay.h"
#include "dsp/math/clamp.h"
#include "effects/effect_shell.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::fx {

// The network's fixed lengths in samples, whatever the sample rate: combs in summing order, all-passes
// in chain order, path A then path B.
inline constexpr std::array<int32_t, 8> kCombLengths{1116, 1277, 2844, 3154, 1188, 1356, 2982, 4851};
inline constexpr std::array<int32_t, 4> kAllPassLengths{1112, 882, 682, 450};
inline constexpr int32_t kNetworkStorage = std::accumulate(kCombLengths.begin(), kCombLengths.end(), 0) +
                                           std::accumulate(kAllPassLengths.begin(), kAllPassLengths.end(), 0);

class Reverb : public EffectShell<Reverb> {
  // The control pins' buffers ("In" and "Out" are the shell's), before the table that binds them.
  float* time_pin_ = nullptr;
  float* amount_pin_ = nullptr;

 public:
  static constexpr ModuleDescription kDescription{"ZR_Reverb", "ZR_Reverb",
                                                  "ZR Reverb - a two-path comb and all-pass reverb.\n\n"
                                                  "Voltkit modules: voltkit@voltkit.invalid"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kTime = 1, kAmount, kOut, kPinCount };
  using Pins = PinRows<Reverb>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      Pins::Bind<&Reverb::in_>(kIn, {"In", DIR_IN, DT_FSAMPLE, "0"}),
      // feedback 0 at 0 V to 0.85 at 10 V; pre-delays to 85 ms
      Pins::Bind<&Reverb::time_pin_>(kTime, {"Reverb Time", DIR_IN, DT_FSAMPLE, "0"}),
      // wet gain v; below 0.5 V the input passes
      Pins::Bind<&Reverb::amount_pin_>(kAmount, {"Reverb Amount", DIR_IN, DT_FSAMPLE, "0"}),
      Pins::Bind<&Reverb::out_>(kOut, {"Out", DIR_OUT, DT_FSAMPLE}));
  static constexpr float kSilenceThreshold = 0.001f;
  static constexpr int32_t kSilenceLimit = 300;
  static constexpr double kBypassBelow = 0.05;  // wet gain: 0.5 V on "Reverb Amount"
  // Every comb and all-pass is stable below a feedback of 1; beyond 11.5 V the feedback stays at this.
  static constexpr float kMaxFeedback = 0.98f;

  Reverb(HostCallback callback, int32_t host_handle) : EffectShell(callback, host_handle, kContract) {
    float* ring = storage_.data();
    for (size_t i = 0; i < combs_.size(); ++i) {
      combs_[i].Init(ring, kCombLengths[i]);
      ring += kCombLengths[i];
    }
    for (size_t i = 0; i < allpasses_.size(); ++i) {
      allpasses_[i].Init(ring, kAllPassLengths[i]);
      ring += kAllPassLengths[i];
    }
  }

  // A failed allocation of the one-second pre-delay rings leaves the reverb bypassed.
  void Init() {
    const auto capacity = static_cast<int32_t>(sample_rate_);
    rings_.reset(new (std::nothrow) float[2 * static_cast<size_t>(capacity)]);
    ready_ = rings_ != nullptr;
    const int32_t size = ready_ ? capacity : 0;
    pre_delay_[0].Init(rings_.get(), size, dsp::PreDelay::Wrap::kRestart);
    pre_delay_[1].Init(ready_ ? rings_.get() + capacity : nullptr, size, dsp::PreDelay::Wrap::kRemainder);
    storage_.fill(0.0f);
  }

  void OnNewInput() {}

  void OnControl(int32_t pin) {
    if (pin == kAmount) {
      SetWetGain(Control(kAmount), ready_);
    } else if (pin == kTime) {
      const float time = Control(kTime) * 0.85f;
      pre_delay_[0].SetLength(static_cast<int32_t>(sample_rate_ * time / 10.0f));
      pre_delay_[1].SetLength(static_cast<int32_t>(sample_rate_ * time / 15.0f));
      const float feedback = dsp::Clamp(time, -kMaxFeedback, kMaxFeedback);
      for (dsp::Comb& comb : combs_) comb.SetFeedback(feedback);
      for (dsp::AllPass& allpass : allpasses_) allpass.SetFeedback(feedback);
    }
  }

  // In runs during which no ring wraps: four samples a step across time (the combs' low-pass states
  // across lanes, path A in one register and path B in another), then the run's last samples one by
  // one. Both do the same arithmetic in the same order, so the output is the same bits but for the sign
  // of a zero (the four-sample steps leave out flushes that flush-to-zero has made idle).
  void Render(const float* in, float* out, int32_t frames) {
    float state[8];
    for (int k = 0; k < 8; ++k) state[k] = combs_[k].state();
    while (frames > 0) {
      int32_t run = frames;
      for (const dsp::Comb& comb : combs_) run = comb.Remaining() < run ? comb.Remaining() : run;
      for (const dsp::AllPass& allpass : allpasses_)
        run = allpass.Remaining() < run ? allpass.Remaining() : run;
      for (const dsp::PreDelay& pre_delay : pre_delay_)
        run = pre_delay.Remaining() < run ? pre_delay.Remaining() : run;
      Run run_state(*this);
      const int32_t quads = run & ~3;
      if (quads > 0) RunQuads(run_state, in, out, quads, state);
      for (int32_t i = quads; i < run; ++i) out[i] = StepOne(run_state, i, in[i], state);
      for (int k = 0; k < 8; ++k) combs_[k].Advance(run);
      for (dsp::AllPass& allpass : allpasses_) allpass.Advance(run);
      in += run;
      out += run;
      frames -= run;
    }
    for (int k = 0; k < 8; ++k) combs_[k].state() = state[k];
  }

 private:
  // The rings at a run's start: combs 0-3 path A, 4-7 path B; all-passes 0-1 path A, 2-3 path B.
  struct Run {
    explicit Run(const Reverb& reverb) {
      for (int k = 0; k < 8; ++k) {
        comb[k] = reverb.combs_[k].Cursor();
        comb_feedback[k] = reverb.combs_[k].feedback();
      }
      for (int k = 0; k < 4; ++k) {
        allpass[k] = reverb.allpasses_[k].Cursor();
        allpass_feedback[k] = reverb.allpasses_[k].feedback();
      }
    }
    float* comb[8];
    float comb_feedback[8];
    float* allpass[4];
    float allpass_feedback[4];
  };

  // `frames` (a multiple of 4) samples of a run; the pre-delays are copies while their indexes do not
  // wrap.
  void RunQuads(const Run& r, const float* in, float* out, int32_t frames, float* state) {
    using dsp::AllPass;
    using dsp::Comb;
    __m128 state_a = _mm_loadu_ps(state), state_b = _mm_loadu_ps(state + 4);
    float* pre0 = pre_delay_[0].Cursor();
    float* pre1 = pre_delay_[1].Cursor();
    const __m128 half = _mm_set1_ps(0.5f), wet_gain = _mm_set1_ps(wet_gain_);
    const __m128 ap0 = _mm_set1_ps(r.allpass_feedback[0]), ap1 = _mm_set1_ps(r.allpass_feedback[1]);
    const __m128 ap2 = _mm_set1_ps(r.allpass_feedback[2]), ap3 = _mm_set1_ps(r.allpass_feedback[3]);
    for (int32_t t = 0; t < frames; t += 4) {
      const __m128 x = _mm_loadu_ps(in + t);
      const __m128 d0 = _mm_loadu_ps(pre0 + t);
      _mm_storeu_ps(pre0 + t, _mm_mul_ps(dsp::SafeSignal4(x), half));
      const __m128 d1 = _mm_loadu_ps(pre1 + t);
      _mm_storeu_ps(pre1 + t, d0);
      __m128 a = Comb::Step4(r.comb, t, state_a, r.comb_feedback, d0);
      __m128 b = Comb::Step4(r.comb + 4, t, state_b, r.comb_feedback + 4, d1);
      a = AllPass::StepAt4(r.allpass[1] + t, ap1, AllPass::StepAt4(r.allpass[0] + t, ap0, a));
      b = AllPass::StepAt4(r.allpass[3] + t, ap3, AllPass::StepAt4(r.allpass[2] + t, ap2, b));
      _mm_storeu_ps(out + t, _mm_add_ps(x, _mm_mul_ps(_mm_add_ps(a, b), wet_gain)));
    }
    _mm_storeu_ps(state, state_a);
    _mm_storeu_ps(state + 4, state_b);
    pre_delay_[0].Advance(frames);
    pre_delay_[1].Advance(frames);
  }

  // Sample i of a run, one at a time.
  float StepOne(const Run& r, int32_t i, float x, float* state) {
    using dsp::AllPass;
    using dsp::Comb;
    const float d0 = pre_delay_[0].Step(dsp::SafeSignal(x) / 2.0f);
    const float d1 = pre_delay_[1].Step(d0);
    float a = Comb::StepAt(r.comb[0][i], state[0], r.comb_feedback[0], d0);
    float b = Comb::StepAt(r.comb[4][i], state[4], r.comb_feedback[4], d1);
    for (int k = 1; k < 4; ++k) {
      a += Comb::StepAt(r.comb[k][i], state[k], r.comb_feedback[k], d0);
      b += Comb::StepAt(r.comb[4 + k][i], state[4 + k], r.comb_feedback[4 + k], d1);
    }
    a = AllPass::StepAt(r.allpass[1][i], r.allpass_feedback[1],
                        AllPass::StepAt(r.allpass[0][i], r.allpass_feedback[0], a));
    b = AllPass::StepAt(r.allpass[3][i], r.allpass_feedback[3],
                        AllPass::StepAt(r.allpass[2][i], r.allpass_feedback[2], b));
    return x + (a + b) * wet_gain_;
  }

  std::array<dsp::Comb, 8> combs_;         // 0-3 path A, 4-7 path B
  std::array<dsp::AllPass, 4> allpasses_;  // 0-1 path A, 2-3 path B
  std::array<dsp::PreDelay, 2> pre_delay_;
  std::array<float, kNetworkStorage> storage_{};
  std::unique_ptr<float[]> rings_;  // both pre-delay rings, one second each, sized at open
  bool ready_ = false;
};

}  // namespace vk::fx

VK_EXPORT_MODULE(vk::fx::Reverb)
