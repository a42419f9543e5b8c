// YOX AllPass: one second-order all-pass filter whose turnover frequency and sharpness follow "Pitch"
// and "Resonance" once per call. The frequency is a fraction of half the sample rate.
#include <cmath>
#include <cstdint>

#include "dsp/filter/allpass_biquad.h"
#include "dsp/math/clamp.h"
#include "dsp/signal/denormals.h"
#include "dsp/signal/signal_limits.h"
#include "filters/filter_shell.h"
#include "framework/exports.h"
#include "framework/pin_table.h"

namespace vk::filters {

class AllPass : public FilterShell<AllPass> {
  // The pins' variables, before the table that binds them.
  float* signal_ = nullptr;
  float* pitch_ = nullptr;
  float* resonance_ = nullptr;
  float* output_ = nullptr;

 public:
  static constexpr ModuleDescription kDescription{
      "YOX AllPass", "YOX AllPass", "YOX AllPass Filter\nVoltkit modules\nhttps://voltkit.invalid\n2026"};
  static constexpr const ContractProfile& kContract = kContract2230;

  enum Pin : int32_t { kSignal, kPitch, kResonance, kOut, kPinCount };
  using Pins = PinRows<AllPass>;
  static constexpr auto kPins = Pins::Table<kPinCount>(
      // per sample
      Pins::Bind<&AllPass::signal_>(kSignal, {"Signal", DIR_IN, DT_FSAMPLE, "0"}),
      // per call: 0.09 of half the sample rate per volt
      Pins::Bind<&AllPass::pitch_>(kPitch, {"Pitch", DIR_IN, DT_FSAMPLE, "5"}),
      // per call: Q = 0.09 x Pitch + Resonance (in volts / 10), 0.01 to 1
      Pins::Bind<&AllPass::resonance_>(kResonance, {"Resonance", DIR_IN, DT_FSAMPLE, "5"}),
      Pins::Bind<&AllPass::output_>(kOut, {"Output", DIR_OUT, DT_FSAMPLE}));
  // The turnover frequency, as a fraction of half the sample rate, and the quality are held within
  // these. At 1 the poles of the float coefficients would sit on or just outside the unit circle; 0.99 is
  // reached only beyond 11 V of "Pitch" (10 V gives 0.9), and leaves the poles at most at radius 0.9997.
  static constexpr float kMinTurnover = 0.01f;
  static constexpr float kMaxTurnover = 0.99f;
  static constexpr float kMinQ = 0.01f;
  static constexpr float kMaxQ = 1.0f;

  AllPass(HostCallback callback, int32_t host_handle) : FilterShell(callback, host_handle, kContract) {}

  bool GetPinProperties(int32_t index, PinProperties* properties) override {
    return kPins.Describe(*this, index, properties);
  }

  // Until the first status change decides, the module renders one block size of samples and sleeps. The
  // countdown is armed before the pins exist, so nothing is announced yet.
  void Open() override {
    history_ = {};
    SetOutputStatus(ST_CHANGED);
    SEModule_base::Open();
  }

  // Any pin: the output takes the status of "Signal", changed when it holds still at 0.
  void OnPlugStateChange(SEPin*) override {
    const bool signal_zero = HeldAtZero(kSignal);
    ApplyOutputRule({signal_zero ? ST_CHANGED : StatusOf(kSignal), signal_zero,
                     AnyStreams({kSignal, kPitch, kResonance})});
  }

  // Whether the filter's past inputs and outputs are below kSilenceFloor; they are then set to exact
  // zero, so that the output stays 0 while the input is 0.
  bool RungDown() {
    const dsp::AllPassBiquad::History& h = history_;
    if (!(std::fabs(h.x1) < kSilenceFloor && std::fabs(h.x2) < kSilenceFloor &&
          std::fabs(h.y1) < kSilenceFloor && std::fabs(h.y2) < kSilenceFloor))
      return false;
    history_ = {};
    return true;
  }

  void Main(int32_t offset, int32_t frames) {
    const int32_t written = frames;  // frames counts down below
    if (signal_ == nullptr || pitch_ == nullptr || resonance_ == nullptr || output_ == nullptr) return;
    ReadControls(offset);
    const float* in = signal_ + offset;
    float* out = output_ + offset;
    {
      dsp::FlushToZeroScope flush_to_zero;
      dsp::AllPassBiquad::History h = history_;
      while (frames--) *out++ = filter_.Step(h, dsp::SafeSignal(*in++));
      history_ = h;
    }
    AfterBlock(output_ + offset, written);
  }

 private:
  void ReadControls(int32_t offset) {
    const float pitch = dsp::SafeControl(pitch_[offset]);
    const float f0 = 0.9f * pitch;
    const float q0 = 0.9f * pitch * 0.1f + dsp::SafeControl(resonance_[offset]);
    if (f0 == last_f0_ && q0 == last_q0_) return;
    last_f0_ = f0;
    last_q0_ = q0;
    const float f = dsp::Clamp(f0, kMinTurnover, kMaxTurnover);
    filter_.Design(f * 3.1415927f, dsp::Clamp(q0, kMinQ, kMaxQ));
  }

  dsp::AllPassBiquad filter_;
  dsp::AllPassBiquad::History history_{};
  float last_f0_ = -99.0f;  // the control values the coefficients were made for
  float last_q0_ = -99.0f;
};

}  // namespace vk::filters

VK_EXPORT_MODULE(vk::filters::AllPass)
