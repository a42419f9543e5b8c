// YOX AllPass: one second-order all-pass filter whose turnover frequency and sharpness follow "Pitch"
// and "Resonance" once per call. The frequency is a fraction of half the sample rate.
#include <array>
#include <cstdint>

#include "dsp/denormals.h"
#include "effects/signal_limits.h"
#include "filters/allpass_biquad.h"
#include "filters/filter_shell.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::filters {

class AllPass : public FilterShell<AllPass> {
 public:
  static constexpr ModuleDescription kDescription{
      "YOX AllPass", "YOX AllPass", "YOX AllPass Filter\nVoltkit modules\nhttps://voltkit.invalid\n2026"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kSignal = 0, kPitch = 1, kResonance = 2, kOut = 3 };
  static constexpr std::array<PinSpec, 4> kPins{{
      {"Signal", DIR_IN, DT_FSAMPLE, "0"},     // per sample
      {"Pitch", DIR_IN, DT_FSAMPLE, "5"},      // per call: 0.09 of half the sample rate per volt
      {"Resonance", DIR_IN, DT_FSAMPLE, "5"},  // per call: Q = 0.09 x Pitch + Resonance, 0.01 to 1
      {"Output", DIR_OUT, DT_FSAMPLE},
  }};
  // The turnover frequency, as a fraction of half the sample rate, and the quality are held within
  // these. At 1 the poles of the float coefficients would sit on or just outside the unit circle; 0.99 is
  // reached only beyond 11 V of "Pitch" (10 V gives 0.9), and leaves the poles at most at radius 0.9997.
  static constexpr float kMinTurnover = 0.01f;
  static constexpr float kMaxTurnover = 0.99f;
  static constexpr float kMinQ = 0.01f;
  static constexpr float kMaxQ = 1.0f;

  AllPass(HostCallback callback, int32_t host_handle) : FilterShell(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return DescribePin(kPins, index, properties, {&signal_, &pitch_, &resonance_, &out_});
  }

  // Until the first status change decides, the module renders one block size of samples and sleeps. The
  // countdown is armed before the pins exist, so nothing is announced yet.
  void Open() override {
    filter_.Reset();
    SetOutputStatus(ST_CHANGED);
    SEModule_base::Open();
  }

  // Any pin: the output takes the status of "Signal", changed when it holds still at 0.
  void OnPlugStateChange(SEPin*) override {
    const bool signal_zero = HeldAtZero(kSignal);
    ApplyOutputRule({signal_zero ? ST_CHANGED : StatusOf(kSignal), signal_zero,
                     AnyStreams({kSignal, kPitch, kResonance})});
  }

  bool RungDown() { return filter_.Settle(kSilenceFloor); }

  void Main(int32_t offset, int32_t frames) {
    if (signal_ == nullptr || pitch_ == nullptr || resonance_ == nullptr || out_ == nullptr) return;
    ReadControls(offset);
    const float* in = signal_ + offset;
    float* out = out_ + offset;
    {
      dsp::FlushToZeroScope flush_to_zero;
      dsp::AllPassBiquad filter = filter_;
      while (frames--) *out++ = filter.Step(fx::SafeSignal(*in++));
      filter_ = filter;
    }
    AfterBlock();
  }

 private:
  void ReadControls(int32_t offset) {
    const float pitch = fx::SafeControl(pitch_[offset]);
    const float f0 = 0.9f * pitch;
    const float q0 = 0.9f * pitch * 0.1f + fx::SafeControl(resonance_[offset]);
    if (f0 == last_f0_ && q0 == last_q0_) return;
    last_f0_ = f0;
    last_q0_ = q0;
    const float f = f0 > kMinTurnover ? (f0 < kMaxTurnover ? f0 : kMaxTurnover) : kMinTurnover;
    const float q = q0 > kMinQ ? (q0 < kMaxQ ? q0 : kMaxQ) : kMinQ;
    filter_.SetTurnover(f * 3.1415927f, q);
  }

  float* signal_ = nullptr;
  float* pitch_ = nullptr;
  float* resonance_ = nullptr;
  float* out_ = nullptr;

  dsp::AllPassBiquad filter_;
  float last_f0_ = -99.0f;  // the control values the coefficients were made for
  float last_q0_ = -99.0f;
};

}  // namespace vk::filters

VK_EXPORT_MODULE(vk::filters::AllPass)
